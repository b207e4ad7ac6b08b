"""An independent writer and reader of the binary data file for the tests.

Written from the format description with struct only: big-endian 32-bit
tags, counts and lengths; strings as a byte length and UTF-16 big-endian
units (0xFFFFFFFF for an empty string); value arrays as little-endian
32-bit floats.
"""
import struct

import numpy as np

MAGIC = 0xA2515458
ALT_MAGIC = 0xC3275B51
VERSION = b"1.00"
EMPTY = 0xFFFFFFFF


def _word(w):
    return struct.pack(">I", w)


def _string(tag, text):
    if not text:
        return _word(tag) + _word(EMPTY)
    units = text.encode("utf-16-be")
    return _word(tag) + _word(len(units)) + units


def write(ref="", deformed="", aois=(), metadata=None, aoi_count=None, magic=MAGIC):
    """Bytes of a data file.

    aois: dicts with rows, cols, optional name and data_type (0, 1, 2), and
    vars: a list of (type, name, description, values) tuples.
    metadata: the JSON text, or None for no metadata block.
    """
    out = [_word(magic), VERSION, _word(0xA0000002), _word(len(aois) if aoi_count is None else aoi_count),
           _string(0xA0000003, ref), _string(0xA0000004, deformed)]
    if not aois:
        out.append(_word(0xA0000101))
    for aoi in aois:
        variables = aoi["vars"]
        out += [_word(0xA0000101), _word(0xA0000110), _word(0xA0110000 + aoi.get("data_type", 2)),
                _word(0xA0000103), _word(len(variables)), _word(0xA0000104), _word(aoi["rows"]),
                _word(0xA0000105), _word(aoi["cols"])]
        if aoi.get("name"):
            out.append(_string(0xA0000111, aoi["name"]))
        if not variables:
            out.append(_word(0xA0000201))
        for vtype, name, description, values in variables:
            values = np.asarray(values, dtype="<f4").ravel()
            out += [_word(0xA0000201), _word(0xA0000202), _word(0xA0201001 + vtype),
                    _string(0xA0000203, name), _string(0xA0000204, description),
                    _word(0xA0201001), _word(values.size), values.tobytes()]
    if metadata is not None:
        text = metadata.encode("utf-8")
        out += [_word(0xA0000005), _word(len(text) if text else EMPTY), text]
    return b"".join(out)


class _Cursor:
    def __init__(self, data):
        self.data = data
        self.pos = 0

    def word(self):
        if self.pos + 4 > len(self.data):
            raise ValueError("cut off at %d" % self.pos)
        (w,) = struct.unpack_from(">I", self.data, self.pos)
        self.pos += 4
        return w

    def expect(self, tag):
        w = self.word()
        if w != tag:
            raise ValueError("expected tag %08X at %d, found %08X" % (tag, self.pos - 4, w))

    def string(self, tag):
        self.expect(tag)
        length = self.word()
        if length in (0, EMPTY):
            return ""
        text = self.data[self.pos:self.pos + length].decode("utf-16-be")
        self.pos += length
        return text


def read(data):
    """Parses bytes in the writer's field order; raises ValueError otherwise."""
    c = _Cursor(data)
    magic = c.word()
    if magic not in (MAGIC, ALT_MAGIC):
        raise ValueError("magic")
    if data[4:8] != VERSION:
        raise ValueError("version")
    c.pos = 8
    c.expect(0xA0000002)
    count = c.word()
    result = {"magic": magic, "ref": c.string(0xA0000003), "deformed": c.string(0xA0000004), "aois": []}
    if count == 0:
        c.expect(0xA0000101)
    for _ in range(count):
        c.expect(0xA0000101)
        c.expect(0xA0000110)
        data_type = c.word() - 0xA0110000
        c.expect(0xA0000103)
        nvars = c.word()
        c.expect(0xA0000104)
        rows = c.word()
        c.expect(0xA0000105)
        cols = c.word()
        aoi = {"rows": rows, "cols": cols, "data_type": data_type, "name": "", "vars": []}
        if c.pos + 4 <= len(data) and struct.unpack_from(">I", data, c.pos)[0] == 0xA0000111:
            aoi["name"] = c.string(0xA0000111)
        if nvars == 0:
            c.expect(0xA0000201)
        for _ in range(nvars):
            c.expect(0xA0000201)
            c.expect(0xA0000202)
            vtype = c.word() - 0xA0201001
            name = c.string(0xA0000203)
            description = c.string(0xA0000204)
            c.expect(0xA0201001)
            n = c.word()
            if n != rows * cols or c.pos + 4 * n > len(data):
                raise ValueError("value count")
            values = np.frombuffer(data, dtype="<f4", count=n, offset=c.pos).copy()
            c.pos += 4 * n
            aoi["vars"].append((vtype, name, description, values))
        result["aois"].append(aoi)
    c.expect(0xA0000005)
    length = c.word()
    result["metadata"] = "" if length == EMPTY else data[c.pos:c.pos + length].decode("utf-8")
    c.pos += 0 if length == EMPTY else length
    if c.pos != len(data):
        raise ValueError("trailing bytes")
    return result
