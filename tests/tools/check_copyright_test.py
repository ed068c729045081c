#!/usr/bin/env python3
"""The copyright check against broken copies of the built copyright file: each
break must fail it with its own reason, and the file as built must pass.

usage: check_copyright_test.py LOCKFILE COPYRIGHT WORD_LIST_COPYRIGHT UI_DIST
"""
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile

CHECK = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts", "check-copyright.py")


def paragraph(text, files):
    """The span of the paragraph whose Files field is `files`."""
    m = re.search(r"(^|\n\n)(Files: " + re.escape(files) + r"\n.*?)(?=\n\n|\n?$)", text, re.S)
    assert m, files
    return m.start(2), m.end(2)


def drop(files):
    def edit(text):
        a, b = paragraph(text, files)
        return text[:a] + text[b + 2:]
    return edit


def in_paragraph(files, old, new):
    def edit(text):
        a, b = paragraph(text, files)
        part = text[a:b]
        assert re.search(old, part, re.M), (files, old)
        return text[:a] + re.sub(old, new, part, count=1, flags=re.M) + text[b:]
    return edit


def join_after(files):
    """The blank line after a paragraph gone: it runs into the next."""
    def edit(text):
        _, b = paragraph(text, files)
        return text[:b] + "\n" + text[b + 2:]
    return edit


def replace(old, new):
    def edit(text):
        assert re.search(old, text, re.M), old
        return re.sub(old, new, text, count=1, flags=re.M)
    return edit


# (what is broken, how, a part of the reason the check must give)
CASES = [
    ("no Boost paragraph", drop("usr/include/boost/*"), "no paragraph for usr/include/boost/*"),
    ("no date paragraph", drop("usr/include/date/*"), "no paragraph for usr/include/date/*"),
    ("no nlohmann-json paragraph", drop("usr/include/nlohmann/*"), "no paragraph for usr/include/nlohmann/*"),
    ("a report font without its paragraph", drop("src/reports/render/fonts/outfit*"),
     "no paragraph for src/reports/render/fonts/outfit*"),
    ("no paragraph for the project's own files", drop("*"), "no paragraph for *"),
    ("no word list", drop("usr/share/dict/american-english"), "no paragraph for the word list"),
    ("a front-end package left out", drop("ui/node_modules/sonner/*"), "front-end packages missing"),
    ("the bundler's runtime left out", drop("ui/node_modules/rolldown/*"),
     "no paragraph covers ui/node_modules/rolldown/*"),
    ("the preload helper's bundler left out", drop("ui/node_modules/vite/*"),
     "no paragraph covers ui/node_modules/vite/*"),
    ("an empty License field", in_paragraph("usr/include/date/*", r"^License: Expat$", "License:"),
     "an empty License field"),
    ("a licence named with no text", in_paragraph("usr/include/boost/*", r"^License: BSL-1.0\n(?: .*\n?)*", "License: BSL-1.0\n"),
     "has no text here or in a paragraph of its own"),
    ("an empty Copyright field", in_paragraph("usr/include/date/*", r"^Copyright: .*$", "Copyright:"),
     "no copyright holder"),
    ("no DEP-5 header", replace(r"^Format: .*\n", ""), "is not the header"),
    ("a header of another format", replace(r"^Format: .*$", "Format: https://example.org/other"), "is not the header"),
    ("two paragraphs run together", join_after("usr/include/nlohmann/*"), "two paragraphs run together"),
    ("licence prose as a holder",
     in_paragraph("ui/node_modules/leaflet/*", r"^Copyright: .*$", "Copyright: the above copyright notice"),
     "licence prose as a holder"),
    ("licence prose as a later holder",
     in_paragraph("usr/include/boost/*", r"^Copyright: (.*)$", r"Copyright: \1\n Permission is hereby granted"),
     "licence prose as a holder"),
    ("a continuation line without its space",
     in_paragraph("usr/include/date/*", r"^ Permission is hereby", "Permission is hereby"),
     "neither a field nor a continuation line"),
    ("the word list's notice cut short", in_paragraph("usr/share/dict/american-english", r"\n [^\n]*\Z", ""),
     "does not hold its copyright file in full"),
]


def run(args):
    return subprocess.run([sys.executable, CHECK, *args], capture_output=True, text=True)


def main(lock, copyright_file, words, dist):
    text = open(copyright_file).read()
    failures = []
    with tempfile.TemporaryDirectory() as work:
        broken = os.path.join(work, "copyright")
        as_built = run([lock, copyright_file, words, dist])
        if as_built.returncode != 0:
            failures.append("the copyright file as built fails: " + as_built.stderr.strip())
        for name, edit, reason in CASES:
            with open(broken, "w") as out:
                out.write(edit(text))
            r = run([lock, broken, words, dist])
            if r.returncode == 0 or reason not in r.stderr:
                failures.append(f"{name}: expected a failure naming {reason!r}, got "
                                f"exit {r.returncode}: {r.stderr.strip() or r.stdout.strip()}")
        # A built file made from a source no paragraph covers, or missing from
        # the list of sources altogether.
        fake_dist = os.path.join(work, "dist")
        shutil.copytree(dist, fake_dist)
        listing = os.path.join(fake_dist, ".bundle-sources.json")
        sources = json.load(open(listing))
        for name, change, reason in [
            ("a chunk made by an unknown bundler module", lambda s: s.update({"assets/x.js": ["virtual:other/helper.js"]}),
             "which no paragraph covers"),
            ("a chunk from a package with no paragraph", lambda s: s.update({"assets/y.js": ["node_modules/left-pad/index.js"]}),
             "no paragraph covers ui/node_modules/left-pad/*"),
            ("a built file not in the list", lambda s: s.pop(next(k for k in s if k.startswith("assets/rolldown-runtime"))),
             "not in the front end's list of sources"),
        ]:
            changed = json.loads(json.dumps(sources))
            change(changed)
            json.dump(changed, open(listing, "w"))
            r = run([lock, copyright_file, words, fake_dist])
            if r.returncode == 0 or reason not in r.stderr:
                failures.append(f"{name}: expected a failure naming {reason!r}, got exit {r.returncode}: "
                                f"{r.stderr.strip() or r.stdout.strip()}")
        os.remove(listing)
        r = run([lock, copyright_file, words, fake_dist])
        if r.returncode == 0 or ".bundle-sources.json is missing" not in r.stderr:
            failures.append("no list of sources: expected a failure")
    if failures:
        sys.exit("check_copyright_test:\n  " + "\n  ".join(failures))
    print("check_copyright_test: every broken copy fails with its reason, the built file passes")


if __name__ == "__main__":
    if len(sys.argv) != 5:
        sys.exit(__doc__)
    main(*sys.argv[1:])
