"""Reads each INI file named on the command line the way the desktop's files
have always been read and prints one JSON line per file: whether it was
accepted, its raw entries, each section's expanded items and the written form.
Test-time oracle only."""
import configparser
import io
import json
import sys


def expanded(config, name):
    try:
        return [[k, v] for k, v in config[name].items()]
    except (configparser.Error, ValueError):
        return None


for path in sys.argv[1:]:
    config = configparser.ConfigParser()
    try:
        config.read(path, encoding="utf-8")
    except (configparser.Error, UnicodeDecodeError):
        print(json.dumps({"ok": False}))
        continue
    raw = configparser.RawConfigParser()
    raw.read(path, encoding="utf-8")
    out = io.StringIO()
    raw.write(out)
    print(json.dumps({
        "ok": True,
        "defaults": [[k, v] for k, v in raw.defaults().items()],
        "sections": [[s, [[k, v] for k, v in raw._sections[s].items()]] for s in raw.sections()],
        "items": [[s, expanded(config, s)] for s in ["DEFAULT"] + config.sections()],
        "written": out.getvalue(),
    }))
