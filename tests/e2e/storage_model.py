"""A second, independent model of the client's storage formats, written from
the format descriptions rather than from the C++ code, so that end-to-end
tests can compute what an update must write and compare it byte for byte."""
import hashlib
import struct

MASK = 0xFFFFFFFF
IDX_FILE_SIZE = 0x110000
CHECKSUM_TABLE = [
    0x049396B8, 0x72A82A9B, 0xEE626CCA, 0x9917754F, 0x15DE40B1, 0xF5A8A9B6, 0x421EAC7E, 0xA9D55C9A,
    0x317FD40C, 0x04FAF80D, 0x3D6BE971, 0x52933CFD, 0x27F64B7D, 0xC6F5C11B, 0xD5757E3A, 0x6C388745,
]


def rot(x, k):
    return ((x << k) | (x >> (32 - k))) & MASK


def hashlittle2(data, pc=0, pb=0):
    a = b = c = (0xDEADBEEF + len(data) + pc) & MASK
    c = (c + pb) & MASK
    i = 0
    while len(data) - i > 12:
        k0, k1, k2 = struct.unpack_from("<III", data, i)
        a, b, c = (a + k0) & MASK, (b + k1) & MASK, (c + k2) & MASK
        a = (a - c) & MASK; a ^= rot(c, 4); c = (c + b) & MASK
        b = (b - a) & MASK; b ^= rot(a, 6); a = (a + c) & MASK
        c = (c - b) & MASK; c ^= rot(b, 8); b = (b + a) & MASK
        a = (a - c) & MASK; a ^= rot(c, 16); c = (c + b) & MASK
        b = (b - a) & MASK; b ^= rot(a, 19); a = (a + c) & MASK
        c = (c - b) & MASK; c ^= rot(b, 4); b = (b + a) & MASK
        i += 12
    if len(data) == 0:
        return c, b
    k0, k1, k2 = struct.unpack("<III", (data[i:] + bytes(12))[:12])
    a, b, c = (a + k0) & MASK, (b + k1) & MASK, (c + k2) & MASK
    c ^= b; c = (c - rot(b, 14)) & MASK
    a ^= c; a = (a - rot(c, 11)) & MASK
    b ^= a; b = (b - rot(a, 25)) & MASK
    c ^= b; c = (c - rot(b, 16)) & MASK
    a ^= c; a = (a - rot(c, 4)) & MASK
    b ^= a; b = (b - rot(a, 14)) & MASK
    c ^= b; c = (c - rot(b, 24)) & MASK
    return c, b


def blte_key(blob):
    if len(blob) < 8 or blob[:4] != b"BLTE":
        return b""
    hs = struct.unpack(">I", blob[4:8])[0]
    if hs == 0:
        return hashlib.md5(blob).digest()
    if hs > len(blob):
        return b""
    return hashlib.md5(blob[:hs]).digest()


def local_header(ekey, size, archive, archive_offset):
    h = bytearray(30)
    h[0:16] = ekey[::-1]
    struct.pack_into("<I", h, 16, size)
    struct.pack_into("<I", h, 22, hashlittle2(bytes(h[:22]), 0x3D6BE971, 0)[0])
    offset = ((archive % 4) << 30) | (archive_offset % (1 << 30))
    encoded = (offset + 30) & MASK
    enc = struct.pack("<I", encoded ^ CHECKSUM_TABLE[encoded % 16])
    hashed = bytearray(4)
    for i in range(26):
        hashed[(i + offset) % 4] ^= h[i]
    for j in range(4):
        k = (j + offset + 26) % 4
        h[26 + j] = hashed[k] ^ enc[k]
    return bytes(h)


def bucket(key):
    x = 0
    for byte in key[:9]:
        x ^= byte
    return (x >> 4) ^ (x & 15)


def idx_name(b, v):
    return "%02x%08x.idx" % (b, v)


class Index:
    def __init__(self, header, pad, records):
        self.header, self.pad, self.records = header, pad, records

    @staticmethod
    def read(raw):
        h = struct.unpack_from("<I", raw, 0)[0]
        pad = (h + 23) & ~15
        length = struct.unpack_from("<I", raw, pad)[0]
        records = {}
        for k in range(length // 18):
            e = raw[pad + 8 + 18 * k: pad + 8 + 18 * (k + 1)]
            records[e[:9]] = e[9:]
        return Index(raw[8:8 + h], pad, records)

    def set(self, key, archive, offset, size):
        loc = (archive << 30) + offset
        self.records[key[:9]] = bytes([loc >> 32]) + struct.pack(">I", loc & MASK) + struct.pack("<I", size)

    def bytes(self):
        out = bytearray(IDX_FILE_SIZE)
        struct.pack_into("<II", out, 0, len(self.header), hashlittle2(self.header)[0])
        out[8:8 + len(self.header)] = self.header
        pc = pb = 0
        entries = bytearray()
        for key in sorted(self.records):
            e = key + self.records[key]
            pc, pb = hashlittle2(e, pc, pb)
            entries += e
        struct.pack_into("<II", out, self.pad, len(entries), pc)
        out[self.pad + 8:self.pad + 8 + len(entries)] = entries
        return bytes(out)
