// A person's pointer and keys on the test's X display, for windows no browser driver reaches
// (the plug-in's own web view): XTest's fake motion, button and key events, sent by Python's
// ctypes through libXtst (Debian's libxtst6, which the web view's toolkit already pulls in).
import { execFileSync } from "node:child_process";

const script = `
import ctypes, json, sys, time
steps = json.loads(sys.argv[1])
x11 = ctypes.CDLL("libX11.so.6")
xtst = ctypes.CDLL("libXtst.so.6")
x11.XOpenDisplay.restype = ctypes.c_void_p
x11.XFlush.argtypes = [ctypes.c_void_p]
xtst.XTestFakeMotionEvent.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int, ctypes.c_int, ctypes.c_ulong]
xtst.XTestFakeButtonEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
xtst.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
x11.XStringToKeysym.restype = ctypes.c_ulong
x11.XStringToKeysym.argtypes = [ctypes.c_char_p]
x11.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
display = x11.XOpenDisplay(None)
if not display:
    sys.exit("no X display")
for step in steps:
    kind = step[0]
    if kind == "move":
        xtst.XTestFakeMotionEvent(display, -1, int(step[1]), int(step[2]), 0)
    elif kind == "down" or kind == "up":
        xtst.XTestFakeButtonEvent(display, 1, 1 if kind == "down" else 0, 0)
    elif kind == "key":
        code = x11.XKeysymToKeycode(display, x11.XStringToKeysym(step[1].encode()))
        if not code:
            sys.exit("no key " + step[1])
        xtst.XTestFakeKeyEvent(display, code, 1, 0)
        x11.XFlush(display)
        time.sleep(0.08)
        xtst.XTestFakeKeyEvent(display, code, 0, 0)
    elif kind == "wait":
        x11.XFlush(display)
        time.sleep(step[1] / 1000.0)
    x11.XFlush(display)
`;

// Plays `steps` on $DISPLAY: ["move", x, y] (screen pixels), ["down"], ["up"] (the left
// button), ["key", name] (an X key name such as "Down" or "Return", pressed and let go) and
// ["wait", ms]. Fails when there is no display or no libXtst.
export function xPointer(steps) {
  execFileSync("/usr/bin/python3", ["-c", script, JSON.stringify(steps)], { stdio: ["ignore", "ignore", "inherit"] });
}

// The screen position of the top-level window of exactly `width` x `height` pixels (the
// editor's window), or null when there is none yet.
export function windowAt(width, height) {
  const tree = execFileSync("xwininfo", ["-root", "-tree"], { encoding: "utf8" });
  for (const line of tree.split("\n")) {
    const m = new RegExp("\\s" + width + "x" + height + "\\+-?\\d+\\+-?\\d+\\s+\\+(-?\\d+)\\+(-?\\d+)").exec(line);
    if (m) return { x: Number(m[1]), y: Number(m[2]) };
  }
  return null;
}
