// Resource ids shared by the resource scripts, the program and its tests. Included by windres
// as well, so nothing but preprocessor definitions belongs here.
#pragma once

#define IDD_PATCH 102
// Looked up for the dialog's icon; the program carries none, so the lookup yields null.
#define IDR_MAINFRAME 128
// The context id of the dialog's help topic: the dialog-resource help base plus IDD_PATCH.
#define HID_PATCH_DIALOG 0x20066
// The standard help command: what F1 sends to the main window in programs built on the
// platform's class library, and what their help buttons and menu items send. The dialog
// manager's own help button is IDHELP (9); both ask for the topic above.
#define ID_HELP 57670
