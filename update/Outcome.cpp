#include "update/Outcome.h"

namespace velmora {

namespace {

// The outcome texts, code page 932, written byte by byte so that no editor or compiler
// charset can alter them.

// インストール先が検出できませんでした。
constexpr std::string_view installDirNotFoundText =
    "\x83\x43\x83\x93\x83\x58\x83\x67\x81\x5b\x83\x8b\x90\xe6\x82\xaa\x8c\x9f"
    "\x8f\x6f\x82\xc5\x82\xab\x82\xdc\x82\xb9\x82\xf1\x82\xc5\x82\xb5\x82\xbd"
    "\x81\x42";
// アップデート対象となるファイルが見つかりませんでした。
constexpr std::string_view archiveNotFoundText =
    "\x83\x41\x83\x62\x83\x76\x83\x66\x81\x5b\x83\x67\x91\xce\x8f\xdb\x82\xc6"
    "\x82\xc8\x82\xe9\x83\x74\x83\x40\x83\x43\x83\x8b\x82\xaa\x8c\xa9\x82\xc2"
    "\x82\xa9\x82\xe8\x82\xdc\x82\xb9\x82\xf1\x82\xc5\x82\xb5\x82\xbd\x81\x42";
// すでにアップデートは行なわれています。
constexpr std::string_view alreadyMadeText =
    "\x82\xb7\x82\xc5\x82\xc9\x83\x41\x83\x62\x83\x76\x83\x66\x81\x5b\x83\x67"
    "\x82\xcd\x8d\x73\x82\xc8\x82\xed\x82\xea\x82\xc4\x82\xa2\x82\xdc\x82\xb7"
    "\x81\x42";
// アップデートに失敗しました。
constexpr std::string_view updateFailedText =
    "\x83\x41\x83\x62\x83\x76\x83\x66\x81\x5b\x83\x67\x82\xc9\x8e\xb8\x94\x73"
    "\x82\xb5\x82\xdc\x82\xb5\x82\xbd\x81\x42";
// アップデートは正常に終了しました。
constexpr std::string_view updateSucceededText =
    "\x83\x41\x83\x62\x83\x76\x83\x66\x81\x5b\x83\x67\x82\xcd\x90\xb3\x8f\xed"
    "\x82\xc9\x8f\x49\x97\xb9\x82\xb5\x82\xdc\x82\xb5\x82\xbd\x81\x42";

}  // namespace

OutcomeMessage outcomeMessage(Outcome outcome) {
    switch (outcome) {
        case Outcome::installDirNotFound:
            return {installDirNotFoundText, MessageIcon::error};
        case Outcome::archiveNotFound:
            return {archiveNotFoundText, MessageIcon::error};
        case Outcome::alreadyMade:
            return {alreadyMadeText, MessageIcon::information};
        case Outcome::updateFailed:
            return {updateFailedText, MessageIcon::error};
        case Outcome::updateSucceeded:
            break;
    }
    return {updateSucceededText, MessageIcon::information};
}

std::string_view outcomeInEnglish(Outcome outcome) {
    switch (outcome) {
        case Outcome::installDirNotFound: return "the install directory was not found";
        case Outcome::archiveNotFound: return "the file to update was not found";
        case Outcome::alreadyMade: return "the update has already been made";
        case Outcome::updateFailed: return "the update failed";
        case Outcome::updateSucceeded: break;
    }
    return "the update finished successfully";
}

}  // namespace velmora
