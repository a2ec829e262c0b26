#!/usr/bin/python3
"""Finds a desktop dialog on the X display, reads it back, and answers it as a player would.

    dialog_driver.py --title patch --label TEXT --button 実行 --button ｷｬﾝｾﾙ --click 実行
    dialog_driver.py --bus-ready

The dialog is found through the accessibility bus (AT-SPI), which zenity (GTK) and kdialog
(Qt, with QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1) serve: its title, its labels' texts and its
buttons' names and places are read from the widgets themselves. The window's caption is read
with xdotool, the button is clicked with xdotool at the button's centre, and "--close" sends
the window the request a window manager's close button sends (WM_DELETE_WINDOW). Every wait
polls with a deadline, and passing the deadline fails.

Prints "pid=N" of the dialog's process. Exits 1, saying what it found, when the dialog is not
as expected or does not come or go in time.
"""

import argparse
import json
import subprocess
import sys
import time

import pyatspi
from gi.repository import GLib
from Xlib import X, display, protocol

POLL = 0.05


def refresh():
    """Takes in what the accessibility bus has said since: without a main loop, nothing else
    would, and an application that registers after the first look would never be seen."""
    context = GLib.MainContext.default()
    while context.pending():
        context.iteration(False)

def fail(message):
    print("dialog_driver: " + message, file=sys.stderr)
    sys.exit(1)


def children(accessible):
    try:
        return [accessible.getChildAtIndex(i) for i in range(accessible.childCount)]
    except Exception:
        return []


def walk(accessible):
    yield accessible
    for child in children(accessible):
        if child is not None:
            yield from walk(child)


def role(accessible):
    try:
        return accessible.getRole()
    except Exception:
        return None


def name(accessible):
    try:
        return accessible.name or ""
    except Exception:
        return ""


def showing(accessible):
    try:
        return accessible.getState().contains(pyatspi.STATE_SHOWING)
    except Exception:
        return False


TOP_LEVELS = (pyatspi.ROLE_DIALOG, pyatspi.ROLE_FRAME, pyatspi.ROLE_ALERT, pyatspi.ROLE_WINDOW)


def find_dialogs(title):
    """(application, dialog) pairs of every showing top-level window named `title`."""
    found = []
    refresh()
    desktop = pyatspi.Registry.getDesktop(0)
    # Asked anew each time, not taken from what was cached of it.
    desktop.clear_cache()
    for application in children(desktop):
        for window in children(application):
            if role(window) in TOP_LEVELS and name(window) == title and showing(window):
                found.append((application, window))
    return found


def read(dialog):
    labels, buttons, icons, progress = [], {}, [], False
    for accessible in walk(dialog):
        r = role(accessible)
        if r == pyatspi.ROLE_PROGRESS_BAR:
            progress = True
        if r == pyatspi.ROLE_LABEL and name(accessible):
            labels.append(name(accessible))
        elif r == pyatspi.ROLE_PUSH_BUTTON and showing(accessible):
            extents = accessible.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
            buttons[name(accessible)] = (extents.x + extents.width // 2,
                                         extents.y + extents.height // 2)
        elif r in (pyatspi.ROLE_ICON, pyatspi.ROLE_IMAGE) and name(accessible):
            icons.append(name(accessible))
    return {"labels": labels, "buttons": buttons, "icons": icons, "progress": progress}


def describe_desktop():
    lines = []
    for application in children(pyatspi.Registry.getDesktop(0)):
        for window in children(application):
            lines.append("%s: %s %r" % (name(application), role(window), name(window)))
    return "; ".join(lines) or "nothing"


def windows_of(pid):
    """The X windows with a name that the process `pid` owns, as (id, caption)."""
    result = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(pid)],
                            capture_output=True, text=True)
    windows = []
    for line in result.stdout.split():
        caption = subprocess.run(["xdotool", "getwindowname", line], capture_output=True,
                                 text=True).stdout.rstrip("\n")
        if caption:
            windows.append((int(line), caption))
    return windows


def send_close(window_id):
    """What a window manager does when the close button is clicked."""
    screen = display.Display()
    window = screen.create_resource_object("window", window_id)
    protocols = screen.intern_atom("WM_PROTOCOLS")
    delete = screen.intern_atom("WM_DELETE_WINDOW")
    event = protocol.event.ClientMessage(window=window, client_type=protocols,
                                         data=(32, [delete, X.CurrentTime, 0, 0, 0]))
    window.send_event(event, event_mask=X.NoEventMask)
    # Processed by the server before this connection goes.
    screen.sync()
    screen.close()


def bus_ready(timeout):
    """Waits until the accessibility bus is up and published on the display and its registry
    answers, as a desktop has them from its login. Without it the first dialog program of a
    session is also the first client of the bus, and finds it while it is being started by
    whoever asks first; once, under load, a kdialog was then not seen within a minute."""
    screen = display.Display()
    atom = screen.intern_atom("AT_SPI_BUS")
    deadline = time.monotonic() + timeout
    while True:
        try:
            # Asking the registry for the desktop starts the bus, then the registry, on demand.
            pyatspi.Registry.getDesktop(0).childCount
            published = screen.screen().root.get_full_property(atom, X.AnyPropertyType)
        except Exception as error:
            published, failure = None, error
        else:
            failure = "the display names no bus (AT_SPI_BUS)"
        if published is not None and published.value:
            return
        if time.monotonic() > deadline:
            fail("no accessibility bus within %g s: %s" % (timeout, failure))
        time.sleep(POLL)


def main():
    parser = argparse.ArgumentParser()
    if sys.argv[1:] == ["--bus-ready"]:
        bus_ready(60)
        return
    parser.add_argument("--title", required=True, help="the dialog's accessible name")
    parser.add_argument("--caption", help="the X window's name, when it is not the title")
    parser.add_argument("--label", action="append", default=[],
                        help="a text the dialog shows (every label, in order)")
    parser.add_argument("--button", action="append", default=[])
    parser.add_argument("--icon", help="the icon's accessible name")
    parser.add_argument("--progress", action="store_true", help="a progress window")
    parser.add_argument("--click", help="the button to click")
    parser.add_argument("--close", action="store_true", help="close it by its close button")
    parser.add_argument("--leave", action="store_true", help="leave it up")
    parser.add_argument("--timeout", type=float, default=60)
    parser.add_argument("--json", action="store_true", help="print what was read")
    options = parser.parse_args()

    def mismatch(seen):
        """What differs from what is expected, or None."""
        labels, buttons = seen["labels"], seen["buttons"]
        if options.label and labels != options.label:
            return "texts %s" % json.dumps(labels, ensure_ascii=False)
        if options.button and sorted(buttons) != sorted(options.button):
            return "buttons %s" % json.dumps(sorted(buttons), ensure_ascii=False)
        if options.icon and options.icon not in seen["icons"]:
            return "icons %s" % seen["icons"]
        if options.progress and not seen["progress"]:
            return "no progress bar"
        return None

    # The dialog that matches, once it is laid out; a wrong one fails at the deadline, saying
    # what it shows.
    deadline = time.monotonic() + options.timeout
    while True:
        seen = [(application, read(dialog)) for application, dialog in find_dialogs(options.title)]
        matching = [(application, s) for application, s in seen if mismatch(s) is None]
        if len(matching) > 1:
            fail("%d dialogs %r at once" % (len(matching), options.title))
        if matching:
            application, found = matching[0]
            break
        if time.monotonic() > deadline:
            if not seen:
                fail("no dialog %r within %g s; the desktop shows: %s"
                     % (options.title, options.timeout, describe_desktop()))
            fail("the dialog %r is not as expected: %s (expected texts %s)"
                 % (options.title, "; ".join(mismatch(s) for _, s in seen),
                    json.dumps(options.label, ensure_ascii=False)))
        time.sleep(POLL)
    buttons = found["buttons"]
    pid = application.get_process_id()
    print("pid=%d" % pid)
    if options.json:
        print(json.dumps({"labels": found["labels"], "buttons": sorted(buttons),
                          "icons": found["icons"]}, ensure_ascii=False))

    caption = options.caption or options.title
    while True:
        windows = windows_of(pid)
        if any(name == caption for _, name in windows):
            break
        if time.monotonic() > deadline:
            fail("no window captioned %r; the dialog's windows: %s" % (caption, windows))
        time.sleep(POLL)
    window_id = next(window for window, name in windows if name == caption)

    if options.leave:
        return
    if options.click:
        x, y = buttons[options.click]
        # From a corner onto the button: a pointer already resting there (the last dialog's
        # button at the same place) would give the new button no enter event, and a button
        # that the pointer never entered takes no click.
        subprocess.run(["xdotool", "mousemove", "--sync", "0", "0", "mousemove", "--sync", str(x),
                        str(y), "click", "1"], check=True)
    elif options.close:
        send_close(window_id)
    else:
        return
    while find_dialogs(options.title):
        if time.monotonic() > deadline:
            fail("the dialog %r stayed up after %s (window %#x; its windows now: %s)" % (
                options.title, "the click on " + options.click if options.click else "the close",
                window_id, windows_of(pid)))
        time.sleep(POLL)


if __name__ == "__main__":
    main()
