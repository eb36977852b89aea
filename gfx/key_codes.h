// From the keys a platform reports to PC set-1 scan codes.
#pragma once

// The PC set-1 scan code (1..127) of the key with the given USB HID keyboard
// usage (page 7), which is also how SDL numbers its scancodes; 0 when the key
// has no one-byte set-1 code. Extended (E0) keys give their second byte, so
// the cursor keys share the codes of keypad 8/4/6/2 (72/75/77/80) and the
// right Ctrl and Alt those of the left ones. Media and application keys,
// whose E0 codes would alias letters, and Pause (E1 1D 45) map to 0.
int set1CodeForUsbUsage(int usage);
