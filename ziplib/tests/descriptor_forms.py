#!/usr/bin/env python3
"""Writes an archive whose entries end in data descriptors of every form.

  descriptor_forms.py ARCHIVE SPEC...

Each SPEC is one entry, letters after a name and a colon:
  k   the local header carries the CRC and sizes (else zeros there)
  s   the descriptor begins with its signature 0x08074B50
  w   the descriptor's sizes are 8 bytes each; the central header then
      carries them in a Zip64 block (0xFFFFFFFF in its 32-bit fields),
      the local header never has one
  d   deflated (else stored)
  e   the entry is empty
  x   the descriptor's compressed size is one too many (a broken archive)
for example "A.TXT:ksw".  Written from the record layouts of the ZIP
format's description with struct alone, apart from the library's reader.
"""
import struct
import sys
import zlib


def entry_data(name, flags):
    if 'e' in flags:
        return b''
    seed = sum(name.encode())
    text = ''.join('%s line %d of item %d\n' % (name, i, seed) for i in range(300 + seed % 50))
    return text.encode()


def main():
    out, specs = sys.argv[1], sys.argv[2:]
    body, central = bytearray(), bytearray()
    for spec in specs:
        name, flags = spec.split(':')
        raw = entry_data(name, flags)
        crc = zlib.crc32(raw)
        if 'd' in flags:
            c = zlib.compressobj(9, zlib.DEFLATED, -15)
            packed, method = c.compress(raw) + c.flush(), 8
        else:
            packed, method = raw, 0
        known, signed, wide = 'k' in flags, 's' in flags, 'w' in flags
        offset = len(body)
        need = 45 if wide else 20
        body += struct.pack('<IHHHHHIIIHH', 0x04034B50, need, 8, method, 0x6000, 0x5A21,
                            crc if known else 0, len(packed) if known else 0, len(raw) if known else 0,
                            len(name), 0)
        body += name.encode() + packed
        told = len(packed) + (1 if 'x' in flags else 0)
        sizes = struct.pack('<QQ' if wide else '<II', told, len(raw))
        body += (struct.pack('<I', 0x08074B50) if signed else b'') + struct.pack('<I', crc) + sizes
        extra = struct.pack('<HHQQ', 1, 16, len(raw), len(packed)) if wide else b''
        central += struct.pack('<IHHHHHHIIIHHHHHII', 0x02014B50, 0x0300 | need, need, 8, method, 0x6000, 0x5A21,
                               crc, 0xFFFFFFFF if wide else len(packed), 0xFFFFFFFF if wide else len(raw),
                               len(name), len(extra), 0, 0, 0, 0o100644 << 16, offset)
        central += name.encode() + extra
    end = struct.pack('<IHHHHIIH', 0x06054B50, 0, 0, len(specs), len(specs), len(central), len(body), 0)
    with open(out, 'wb') as f:
        f.write(body + central + end)


if __name__ == '__main__':
    main()
