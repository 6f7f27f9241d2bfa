#!/usr/bin/env python3
"""Draws fetchwell's icon (a green arrow dropping into a well, on the lobby's dark grey) as
fetchwell.png. Run once; the generated file is committed."""
import struct
import zlib
from pathlib import Path

SIZE = 48
DARK = (0x25, 0x26, 0x26, 255)
GREEN = (0x22, 0xAD, 0x63, 255)
CLEAR = (0, 0, 0, 0)


def pixel(x, y):
    cx = SIZE / 2
    # Rounded dark tile.
    r = 8
    dx = max(r - x, 0, x - (SIZE - 1 - r))
    dy = max(r - y, 0, y - (SIZE - 1 - r))
    if dx * dx + dy * dy > r * r:
        return CLEAR
    # The arrow: a shaft and a head pointing down.
    if 6 <= y < 22 and abs(x + 0.5 - cx) <= 3:
        return GREEN
    if 22 <= y < 32 and abs(x + 0.5 - cx) <= (32 - y):
        return GREEN
    # The well: a cup under the arrow.
    if 34 <= y < 42 and 8 <= x < SIZE - 8 and (x < 12 or x >= SIZE - 12 or y >= 38):
        return GREEN
    return DARK


def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)


rows = b"".join(b"\0" + b"".join(bytes(pixel(x, y)) for x in range(SIZE)) for y in range(SIZE))
png = (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", SIZE, SIZE, 8, 6, 0, 0, 0)) +
       chunk(b"IDAT", zlib.compress(rows, 9)) + chunk(b"IEND", b""))
Path(__file__).with_name("fetchwell.png").write_bytes(png)
