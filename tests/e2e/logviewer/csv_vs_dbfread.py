# Compares a CSV export of the transaction log with python3-dbfread's reading of the same log.dbf:
#   csv_vs_dbfread.py LOG.CSV LOG.DBF ENCODING
# The CSV must be UTF-8 with a byte-order mark in RFC 4180 form with the viewer's column titles first, then one
# line per live row; a value that a spreadsheet would take for a formula (it starts with =, +, -, @, TAB or CR)
# must come with a leading apostrophe. Prints each difference and exits 1 when there is one. Run with Debian's /usr/bin/python3.
import csv, io, struct, sys
import dbfread
from dbfread import memo as dbfmemo

# dbfread 2.0.7 reads a dBase IV memo block 8 bytes too long (it counts the block header) and cuts it at 0x1F.
def db4_getitem(self, index):
    if index <= 0:
        return None
    self._seek(index * 512)
    head = self.file.read(8)
    if head[:4] != b'\xff\xff\x08\x00':
        return dbfmemo.DB3MemoFile.__getitem__(self, index)
    length = struct.unpack('<L', head[4:8])[0]
    return self._read(length - 8)

dbfmemo.DB4MemoFile.__getitem__ = db4_getitem

TITLES = ['Transport Type', 'Receive Port', 'Response Port', 'Result', 'Request']
FIELDS = ['TRANSTYPE', 'RECPORT', 'REPPORT', 'RESULT', 'REQUEST']

def text(v, encoding):
    if v is None:
        return ''
    if isinstance(v, bytes):
        return v.decode(encoding)
    return v

def neutral(value):
    return "'" + value if value[:1] in ('=', '+', '-', '@', '\t', '\r') else value

def main(csv_path, dbf_path, encoding):
    raw = open(csv_path, 'rb').read()
    problems = []
    if not raw.startswith(b'\xef\xbb\xbf'):
        problems.append('no byte-order mark')
    rows = list(csv.reader(io.StringIO(raw.decode('utf-8-sig'), newline=''), strict=True))
    if not rows or rows[0] != TITLES:
        problems.append('titles %r' % (rows[:1],))
    table = dbfread.DBF(dbf_path, encoding=encoding, load=True)
    expected = [[neutral(text(rec.get(f), encoding)) for f in FIELDS] for rec in table.records]
    got = rows[1:]
    if len(got) != len(expected):
        problems.append('%d rows, dbfread reads %d' % (len(got), len(expected)))
    for i, (g, e) in enumerate(zip(got, expected)):
        if g != e:
            problems.append('row %d: csv %r, dbfread %r' % (i, g, e))
    if not raw.endswith(b"\r\n"):
        problems.append('lines do not end in CR LF')
    for p in problems:
        print(p)
    sys.exit(1 if problems else 0)

main(sys.argv[1], sys.argv[2], sys.argv[3])
