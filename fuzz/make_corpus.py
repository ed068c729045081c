#!/usr/bin/env python3
"""Seeds the fuzz targets from the tests' fixtures.

Reads the string literals of the test files each target's reader is tested
with (raw and plain, adjacent pieces joined, as the compiler would) and writes
the ones that look like that reader's input to fuzz/corpus/<target>/, one file
each, named by the SHA-1 of its bytes as libFuzzer names its own finds.
Finds worth keeping (crash inputs of fixed bugs) go in by hand and stay: this
script only adds files.

    python3 fuzz/make_corpus.py          # from the repository root
"""
import hashlib
import json
import pathlib
import re
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent
CORPUS = ROOT / "fuzz" / "corpus"
MAX_SEED = 16 * 1024


def literals(path):
    return literals_in(path.read_bytes())


def literals_in(src):
    """The string literals of C++ source, adjacent pieces joined, as bytes."""
    out, pieces, i, n = [], [], 0, len(src)
    gap_ok = True  # only blanks, comments or a "+" joining since the last piece

    def flush():
        if pieces:
            out.append(b"".join(pieces))
            pieces.clear()

    while i < n:
        c = src[i:i + 1]
        if src.startswith(b"//", i):
            i = src.find(b"\n", i)
            i = n if i < 0 else i
            continue
        if src.startswith(b"/*", i):
            j = src.find(b"*/", i + 2)
            i = n if j < 0 else j + 2
            continue
        m = re.compile(rb'(?:u8|u|U|L)?R"([^()\\ ]{0,16})\(').match(src, i)
        if m and (i == 0 or not (src[i - 1:i].isalnum() or src[i - 1:i] == b"_")):
            end = b")" + m.group(1) + b'"'
            j = src.find(end, m.end())
            if not gap_ok:
                flush()
            pieces.append(src[m.end():j])
            i = j + len(end)
            gap_ok = True
            continue
        if c == b"'":
            j = i + 1
            while j < n and src[j:j + 1] != b"'":
                j += 2 if src[j:j + 1] == b"\\" else 1
            i = j + 1
            flush()
            gap_ok = False
            continue
        if c == b'"' and not (i > 0 and (src[i - 1:i].isalnum() or src[i - 1:i] == b"_")):
            j, buf = i + 1, bytearray()
            while j < n and src[j:j + 1] != b'"':
                ch = src[j:j + 1]
                if ch != b"\\":
                    buf += ch
                    j += 1
                    continue
                e = src[j + 1:j + 2]
                simple = {b"n": b"\n", b"t": b"\t", b"r": b"\r", b"0": None, b"\\": b"\\", b'"': b'"',
                          b"'": b"'", b"?": b"?", b"a": b"\a", b"b": b"\b", b"f": b"\f", b"v": b"\v"}
                if e == b"x":
                    k = j + 2
                    while k < n and src[k:k + 1] in b"0123456789abcdefABCDEF" and src[k:k + 1]:
                        k += 1
                    buf.append(int(src[j + 2:k], 16) & 0xFF)
                    j = k
                elif e in b"01234567" and e:
                    k = j + 1
                    while k < j + 4 and src[k:k + 1] in b"01234567" and src[k:k + 1]:
                        k += 1
                    buf.append(int(src[j + 1:k], 8) & 0xFF)
                    j = k
                elif e in (b"u", b"U"):
                    width = 4 if e == b"u" else 8
                    buf += chr(int(src[j + 2:j + 2 + width], 16)).encode("utf-8", "surrogatepass")
                    j += 2 + width
                else:
                    buf += simple.get(e) or e
                    j += 2
            if not gap_ok:
                flush()
            pieces.append(bytes(buf))
            i = j + 1
            gap_ok = True
            continue
        if c in b" \t\r\n":
            i += 1
            continue
        # std::string(R"(a)") + R"(b)" joins too: the fixtures build long texts so.
        m = re.compile(rb"\)?\s*\+\s*(?:std::string\(\s*)?").match(src, i)
        if pieces and m and m.end() > i and src[m.end():m.end() + 1] in (b'"', b"R"):
            i = m.end()
            continue
        flush()
        gap_ok = False
        i += 1
    flush()
    return out


def files(*globs):
    found = []
    for g in globs:
        found += sorted(ROOT.glob(g))
    return found


def is_json(b):
    try:
        json.loads(b.decode("utf-8"))
        return True
    except (UnicodeDecodeError, ValueError):
        return False


def jsonish(b):
    s = b.strip()
    return s[:1] == b"{" or (s[:1] == b"[" and is_json(b))


URLISH = re.compile(rb"^[\s]*[A-Za-z][A-Za-z0-9+.-]*:|^[\s]*[/\\?#@]|^[A-Za-z0-9.-]+\.[A-Za-z]{2,}$|^[0-9a-fA-F:.\[\]x]+$")


def urlish(b):
    return bool(URLISH.match(b)) and len(b) < 4096


def htmlish(b):
    return b"<" in b and b">" in b or b.lower().startswith(b"user-agent")


def envelope(method, params=None, ident=1):
    msg = {"jsonrpc": "2.0", "id": ident, "method": method}
    if params is not None:
        msg["params"] = params
    return json.dumps(msg, ensure_ascii=False).encode("utf-8")


def mcp_seeds():
    """One tools/call per (tool, arguments) case of the MCP tests, and the other methods."""
    seeds = [envelope("initialize", {"protocolVersion": "2025-06-18", "capabilities": {},
                                     "clientInfo": {"name": "c", "version": "1"}}),
             envelope("ping"), envelope("tools/list"), envelope("prompts/list"), envelope("resources/list"),
             envelope("completion/complete", {}), envelope("no/such", {}, "x"),
             envelope("tools/call", {"name": "get_project", "arguments": {"id": "p"}, "task": {}}),
             b'{"jsonrpc":"2.0","method":"notifications/initialized"}']
    tools = set(re.findall(rb'(?m)^\s*\{"([a-z_]+)",', (ROOT / "src/mcp/tools/tools.cpp").read_bytes()))
    prompts = set()
    for path in files("tests/unit/mcp/*.hpp", "tests/unit/mcp/*/*.cpp", "tests/integration/mcp/*.cpp"):
        lits = literals(path)
        for k, lit in enumerate(lits):
            if lit in tools:
                # The arguments are the next literal when it is a JSON object (or none).
                args = lits[k + 1] if k + 1 < len(lits) else b""
                params = {"name": lit.decode()}
                if args.strip().startswith(b"{") and is_json(args):
                    params["arguments"] = json.loads(args)
                seeds.append(envelope("tools/call", params))
            elif lit.startswith(b"korvessa-"):
                prompts.add(lit.decode())
    for name in sorted(prompts):
        seeds.append(envelope("prompts/get", {"name": name, "arguments": {"project_id": "p", "keyword": "k"}}))
    return seeds


def dataforseo_seeds():
    out = []
    for lit in collect(files("tests/unit/scanner/dataforseo/*.cpp", "tests/integration/scanner/dataforseo/*.cpp",
                             "tests/integration/scanner/dataforseo/*.hpp", "tests/support/fake_dataforseo_server.cpp"),
                       jsonish):
        out.append(b"\x00" + lit)  # status 200, whole body
    return out


def collect(paths, keep):
    seen = []
    for p in paths:
        for lit in literals(p):
            if lit and len(lit) <= MAX_SEED and keep(lit) and lit not in seen:
                seen.append(lit)
    return seen


def url_seeds():
    paths = files("tests/unit/util/url_test.cpp", "tests/unit/util/link_resolver_test.cpp",
                  "tests/unit/util/net_guard_test.cpp", "tests/unit/commands/geocode_test.cpp",
                  "tests/integration/commands/maps_link_tls_test.cpp", "tests/unit/reports/collect/collect_test.cpp")
    singles = collect(paths, urlish)
    # A link and the Locations its walk meets: the URLs of one test, in order.
    chains = []
    for p in files("tests/unit/util/link_resolver_test.cpp"):
        text = p.read_bytes()
        for body in re.split(rb"\nTEST", text):
            urls = [lit for lit in literals_in(body) if lit.startswith(b"https://")]
            if len(urls) >= 2:
                chains.append(b"\n".join(urls[:6]))
    return singles + chains


TARGETS = {
    "url": url_seeds,
    "geocode_reply": lambda: collect(files("tests/unit/commands/geocode_test.cpp", "tests/support/fake_geocoding_server.cpp",
                                           "tests/integration/commands/*.cpp"), jsonish),
    "dataforseo": dataforseo_seeds,
    "keyword_volume": lambda: collect(files("tests/integration/reports/market_test.cpp",
                                            "tests/support/fake_dataforseo_server.cpp"), jsonish),
    "page_checks": lambda: collect(files("tests/unit/reports/audit/page_checks_test.cpp", "tests/unit/reports/collect/collect_test.cpp",
                                         "tests/unit/reports/audit/speed_script_test.cpp", "tests/integration/reports*/*.cpp"),
                                   htmlish),
    "report_documents": lambda: collect(files("tests/unit/reports/section_fixtures.hpp", "tests/unit/reports/audit/sections_test.cpp",
                                              "tests/unit/reports/agent/extras_test.cpp", "tests/unit/reports/agent/agent_patch_test.cpp",
                                              "tests/unit/reports/agent/agent_data_test.cpp", "tests/unit/reports/agent/ai_copy_test.cpp"),
                                        jsonish),
    "mcp_request": mcp_seeds,
    "json_reader": lambda: collect(files("tests/unit/json/*.cpp"), jsonish),
    "models": lambda: collect(files("tests/unit/models/*.cpp"), jsonish),
    "parser": lambda: [b"\x00\n" + lit for lit in collect(files("tests/unit/scanner/parser/*.cpp",
                                                               "tests/unit/scanner/parser/*.hpp"), htmlish)],
}


JSON_TOKENS = ["{", "}", "[", "]", ",", ":", '""', "null", "true", "false", "-0", "1e308", "0.5", "\\u0000",
               "\\ud800", "18446744073709551616", "-9223372036854775809"]


def record_keys(*paths):
    keys = set()
    for p in files(*paths):
        keys.update(m.decode() for m in re.findall(rb'field(?:_or_default)?\("([^"]+)"', p.read_bytes()))
    return sorted(keys)


def tool_and_prompt_names():
    names = set(re.findall(rb'(?m)^\s*\{"([a-z_]+)",', (ROOT / "src/mcp/tools/tools.cpp").read_bytes()))
    names |= set(re.findall(rb'"(korvessa-[a-z-]+)"', (ROOT / "src/mcp/tools/prompts.cpp").read_bytes()))
    return sorted(n.decode() for n in names)


# Words each reader looks for: keys of the records it reads, names it matches.
DICTS = {
    "mcp_request": lambda: JSON_TOKENS + ['"jsonrpc"', '"2.0"', '"id"', '"method"', '"params"', '"arguments"',
                                          '"name"', '"task"', '"result"', '"error"', '"protocolVersion"']
    + [f'"{m}"' for m in ("initialize", "ping", "tools/list", "tools/call", "prompts/list", "prompts/get",
                          "completion/complete", "resources/list", "resources/templates/list")]
    + [f'"{n}"' for n in tool_and_prompt_names()]
    + [f'"{k}"' for k in record_keys("src/mcp/tools/params.hpp", "src/models/project.hpp", "src/models/schedule.hpp",
                                     "src/models/settings.hpp")],
    "dataforseo": lambda: JSON_TOKENS + ['"maps_search"', '20000', '40602', '20100']
    + [f'"{k}"' for k in record_keys("src/scanner/dataforseo/wire.hpp")],
    "keyword_volume": lambda: JSON_TOKENS + ['20000', '40501'] + [f'"{k}"' for k in (
        "status_code", "status_message", "tasks", "result", "search_volume")],
    "report_documents": lambda: JSON_TOKENS + [f'"{k}"' for k in record_keys(
        "src/reports/audit/sections.hpp", "src/reports/agent/extras*.hpp", "src/reports/agent/ai_copy.hpp", "src/reports/agent/market_data.hpp",
        "src/reports/agent/agent_patch.hpp", "src/models/enums.hpp")],
    "geocode_reply": lambda: JSON_TOKENS + [f'"{k}"' for k in (
        "address", "display_name", "lat", "lon", "house_number", "road", "pedestrian", "footway", "city", "town",
        "village", "hamlet", "municipality", "suburb", "ISO3166-2-lvl4", "state", "region", "postcode")]
    + ['"US-NY"', '"\\u00a0"', '" "'],
    "url": lambda: ["https://", "http://", "ws://", "ftp://", "//", "@", ":443", ":", "[", "]", "::", "::ffff:",
                    "0x", "%2e", "%2F", "%", "?", "#", "&", "=", "+", "..", "\\", "xn--", "ü",
                    "goo.gl", "maps.app.goo.gl", "google.com", "www.google.co.uk", "consent.google.com",
                    "/maps", "/maps/place/", "/@", "!3d", "!4d", "q=", "ll=", "continue=", "1e1", "inf", "nan",
                    "127.0.0.1", "10.0.0.1", "localhost", ".local", "\n"],
    "page_checks": lambda: ["<html>", "<head>", "<body>", "<title>", "</title>", "<h1>", "</h1>", "<script",
                            "</script>", "<style>", "<a href=\"tel:", "<form>", "<meta name=\"viewport\" content=\"",
                            "<meta name=\"description\" content=\"", "<meta property=\"og:title\" content=\"",
                            "<link rel=\"canonical\" href=\"", "type=\"application/ld+json\"",
                            "user-scalable=no", "maximum-scale=", '"@type"', '"@graph"', '"LocalBusiness"',
                            "gtag(", "fbq(", "GTM-", "src=\"http://", "<table>", "<b>", "<i>", "<p>", "<template>",
                            "<svg>", "<math>", "<![CDATA[", "<!--", "&amp;", "User-agent: ", "Disallow: /",
                            "Allow: /", "GPTBot"],
}


def dict_entry(word):
    """One line of a libFuzzer dictionary: the bytes quoted, escaped where needed."""
    out = []
    for b in word:
        if b in (0x5C, 0x22):
            out.append("\\" + chr(b))
        elif 0x20 <= b < 0x7F:
            out.append(chr(b))
        else:
            out.append(f"\\x{b:02X}")
    return '"' + "".join(out) + '"'


def main(names):
    for name, words in DICTS.items():
        if names and name not in names:
            continue
        folder = ROOT / "fuzz" / "dict"
        folder.mkdir(exist_ok=True)
        lines = []
        for w in dict.fromkeys(words()):
            lines.append(dict_entry(w.encode("utf-8")))
        (folder / f"{name}.dict").write_text("\n".join(lines) + "\n")

    for name in names or TARGETS:
        folder = CORPUS / name
        folder.mkdir(parents=True, exist_ok=True)
        added = 0
        for seed in TARGETS[name]():
            path = folder / hashlib.sha1(seed).hexdigest()
            if not path.exists():
                path.write_bytes(seed)
                added += 1
        print(f"{name}: {added} new, {len(list(folder.iterdir()))} in all")


if __name__ == "__main__":
    main(sys.argv[1:])
