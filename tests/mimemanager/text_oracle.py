"""Test-time oracle for text forms: for each hex-encoded byte string on
standard input prints, as one JSON line, the text a UTF-8 reader with
replacement makes of it and the ASCII JSON form of the text read with
surrogate escapes (how a file name is printed)."""
import json
import sys

for line in sys.stdin:
    data = bytes.fromhex(line.strip())
    print(json.dumps({
        "replaced": data.decode("utf-8", "replace").encode("utf-8").hex(),
        "json": json.dumps(data.decode("utf-8", "surrogateescape")),
        "pretty": json.dumps({"k": [data.decode("utf-8", "surrogateescape")], "e": {}, "l": []}, indent=2),
    }))
