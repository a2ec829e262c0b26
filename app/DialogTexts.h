// The confirmation dialog's texts, written once in UTF-8 for both programs: the Windows
// program's resource script takes them as they are (it is read as UTF-8), and the terminal
// program's build makes their code page 932 bytes from them (tools/cp932/). Included
// by windres as well, so nothing but preprocessor definitions belongs here.
#pragma once

#define VELMORA_DIALOG_CAPTION "patch"
// 『 』 are U+300E and U+300F, ～ the full-width U+FF5E, ？ the full-width U+FF1F: code page
// 932 has each, where the ASCII forms would read differently.
#define VELMORA_DIALOG_QUESTION "『Velmora～LUMIRE～』のバージョンアップを行います。\n宜しいですか？"
// Execute.
#define VELMORA_DIALOG_EXECUTE "実行"
// Cancel, in half-width katakana: one byte a character in code page 932.
#define VELMORA_DIALOG_CANCEL "ｷｬﾝｾﾙ"
