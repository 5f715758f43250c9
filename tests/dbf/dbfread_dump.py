# Prints every live row of a table as python3-dbfread reads it, one line per row, in the canonical cell
# form the table tests compare with:  N (null)  S:<hex bytes>  B:<hex bytes>  F:<%.12g>  L:T|F
# D:YYYY-MM-DD  T:YYYY-MM-DD HH:MM:SS, cells separated by a space. Run with Debian's /usr/bin/python3.
#
# Two known faults of dbfread 2.0.7 are corrected here so the comparison checks the file, not the reader:
# dBase IV memo blocks are read 8 bytes too long and cut at 0x1F; _NullFlags (NULL bits and the real
# length of Varchar values) are not applied.
import datetime, decimal, struct, sys
import dbfread
from dbfread import memo as dbfmemo

def db4_getitem(self, index):
    if index <= 0:
        return None
    self._seek(index * 512)
    head = self.file.read(8)
    if head[:4] != b'\xff\xff\x08\x00':
        self._seek(index * 512)
        data = b''
        while True:
            chunk = self._read(512)
            if not chunk:
                return data
            data += chunk
            end = data.find(b'\x1a')
            if end != -1:
                return data[:end]
    length = struct.unpack('<L', head[4:8])[0]
    return self._read(length - 8)

dbfmemo.DB4MemoFile.__getitem__ = db4_getitem

def cell(v):
    if v is None:
        return 'N'
    if isinstance(v, bool):
        return 'L:T' if v else 'L:F'
    if isinstance(v, (int, float, decimal.Decimal)):
        return 'F:%.12g' % float(v)
    if isinstance(v, datetime.datetime):
        v = v + datetime.timedelta(microseconds=500000)
        return 'T:' + v.strftime('%Y-%m-%d %H:%M:%S')
    if isinstance(v, datetime.date):
        return 'D:%04d-%02d-%02d' % (v.year, v.month, v.day)
    if isinstance(v, str):
        return 'S:' + v.encode('latin-1').hex()
    if isinstance(v, dbfmemo.TextMemo):
        return 'B:' + bytes(v).hex()
    if isinstance(v, bytes):
        return 'B:' + bytes(v).hex()
    raise SystemExit('unexpected value %r' % (v,))

def main(path):
    table = dbfread.DBF(path, encoding='latin-1', recfactory=list, load=False)
    fields = table.fields
    # Bits of _NullFlags in field order: one for each V/Q field, then one for each nullable field.
    vfp = table.header.dbversion in (0x30, 0x31, 0x32)
    bits = {}
    n = 0
    for f in fields:
        f.flags = (f.reserved1 & 0xFF) if vfp else 0
        if f.type == '0':
            continue
        if f.type in 'VQ':
            bits[(f.name, 'var')] = n; n += 1
        if f.flags & 0x02:
            bits[(f.name, 'null')] = n; n += 1
    print('fields', ' '.join(f.name for f in fields if f.type != '0'))
    raw_rows = iter(dbfread.DBF(path, encoding='latin-1', recfactory=list, load=False, raw=True))
    for rec in table:
        raw_rec = next(raw_rows)
        flags = None
        for name, value in rec:
            if name == '_NullFlags':
                flags = int.from_bytes(value, 'little')
        out = []
        for f, (name, value), (_, raw_value) in zip(fields, rec, raw_rec):
            if f.type == '0':
                continue
            def bit(kind):
                b = bits.get((f.name, kind))
                return b is not None and flags is not None and (flags >> b) & 1
            if bit('null'):
                value = None
            elif f.type in 'VQ':
                raw = raw_value  # dbfread strips trailing blanks and NULs, which the real length may count
                if bit('var'):
                    raw = raw[:raw[-1]] if raw else raw
                value = raw.decode('latin-1') if f.type == 'V' else raw
            if f.type in 'CV' and isinstance(value, str):
                value = value.rstrip('\x00 ') if f.type == 'C' else value
            out.append(cell(value))
        print(' '.join(out))

main(sys.argv[1])
