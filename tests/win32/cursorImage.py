#!/usr/bin/python3
"""Prints the X pointer's current cursor image as XFixes reads it back, as JSON: width, height,
the hot spot and the ARGB pixels row by row. Run with Debian's python3, which has python3-xlib."""
import json
from Xlib import display

d = display.Display()
d.xfixes_query_version()
image = d.xfixes_get_cursor_image(d.screen().root)
print(json.dumps({"width": image.width, "height": image.height, "x": image.xhot, "y": image.yhot,
                  "pixels": [p & 0xFFFFFFFF for p in image.cursor_image]}))
