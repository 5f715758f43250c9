# Prints a table as python3-dbfread reads it, as JSON: the fields, the live rows and the deleted rows.
# Run with Debian's /usr/bin/python3 (it has python3-dbfread). Values: text as str, numbers as floats,
# dates "YYYY-MM-DD", date-times "YYYY-MM-DD HH:MM:SS", logicals as booleans, NULL as null,
# binary data as "bytes:<hex>".
import datetime
import decimal
import json
import sys

import dbfread


def plain(v):
    if v is None or isinstance(v, (bool, str)):
        return v
    if isinstance(v, (int, float, decimal.Decimal)):
        return float(v)
    if isinstance(v, datetime.datetime):
        return v.strftime('%Y-%m-%d %H:%M:%S')
    if isinstance(v, datetime.date):
        return v.strftime('%Y-%m-%d')
    if isinstance(v, (bytes, bytearray)):
        return 'bytes:' + bytes(v).hex()
    return repr(v)


table = dbfread.DBF(sys.argv[1], encoding=sys.argv[2] if len(sys.argv) > 2 else 'cp1252',
                    char_decode_errors='strict', recfactory=None)
out = {
    'fields': [{'name': f.name, 'type': f.type, 'length': f.length} for f in table.fields],
    'records': [[plain(v) for _, v in r] for r in table],
    'deleted': [[plain(v) for _, v in r] for r in table.deleted],
}
json.dump(out, sys.stdout, ensure_ascii=False)
