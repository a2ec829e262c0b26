// The outcome boxes' texts, written once in UTF-8. The build makes their code page 932 bytes,
// the code page the game writes every text in, from them (tools/cp932/make_cp932_sources.cpp,
// into OutcomeTexts932.inc), failing where the code page lacks a character. Read by that
// generator and by the tests, so nothing but preprocessor definitions belongs here.
#pragma once

#define VELMORA_OUTCOME_INSTALL_DIR_NOT_FOUND "インストール先が検出できませんでした。"
#define VELMORA_OUTCOME_ARCHIVE_NOT_FOUND "アップデート対象となるファイルが見つかりませんでした。"
#define VELMORA_OUTCOME_ALREADY_MADE "すでにアップデートは行なわれています。"
#define VELMORA_OUTCOME_UPDATE_FAILED "アップデートに失敗しました。"
#define VELMORA_OUTCOME_UPDATE_SUCCEEDED "アップデートは正常に終了しました。"
