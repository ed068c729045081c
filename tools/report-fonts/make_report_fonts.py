#!/usr/bin/env python3
"""Rebuilds the report's Inter and Plus Jakarta Sans WOFF2 files.

Not part of the build: the program embeds the committed files. Run it only to
change the fonts; it needs npm (registry access) and Debian's
python3-fonttools and python3-brotli.

One static file per weight the report styles use (Inter 400, 600 and 700,
Plus Jakarta Sans 700 and 800), cut to Latin and Latin Extended, so that a
name such as Łódź or Şişli never falls back to another font and every bold
run is real bold, not a synthesised one. Static faces, not a variable font:
Chromium prints a variable font as unnamed Type 3 glyphs, a static one as an
embedded TrueType font that PDF readers and text tools know by name.

  Inter: instances of inter-ui's full InterVariable (text optical size).
  Plus Jakarta Sans: the full-coverage static fonts of
  @expo-google-fonts/plus-jakarta-sans.

Usage: make_report_fonts.py OUT_DIR
"""
import io
import pathlib
import subprocess
import sys
import tarfile
import tempfile

from fontTools import subset
from fontTools.ttLib import TTFont
from fontTools.varLib import instancer

PACKAGES = {
    "inter": "inter-ui@4.1.1",
    "jakarta": "@expo-google-fonts/plus-jakarta-sans@0.4.2",
}

# The Latin and Latin Extended ranges of the usual web-font subsets.
UNICODES = (
    "U+0000-00FF,U+0131,U+0152-0153,U+02BB-02BC,U+02C6,U+02DA,U+02DC,U+0304,U+0308,U+0329,"
    "U+2000-206F,U+20AC,U+2122,U+2191,U+2193,U+2212,U+2215,U+FEFF,U+FFFD,"
    "U+0100-02BA,U+02BD-02C5,U+02C7-02CC,U+02CE-02D7,U+02DD-02FF,U+1D00-1DBF,U+1E00-1E9F,"
    "U+1EF2-1EFF,U+2020,U+20A0-20AB,U+20AD-20C0,U+2113,U+2C60-2C7F,U+A720-A7FF"
)


def unpack(spec: str, into: pathlib.Path) -> pathlib.Path:
    name = subprocess.run(["npm", "pack", "--silent", spec], cwd=into, check=True,
                          capture_output=True, text=True).stdout.strip().splitlines()[-1]
    target = into / name.removesuffix(".tgz")
    with tarfile.open(into / name) as tar:
        for member in tar.getmembers():  # a package is outside input: plain files inside it only
            if not member.isfile() or member.name.startswith("/") or ".." in member.name.split("/"):
                raise SystemExit(f"unexpected entry in {name}: {member.name}")
        tar.extractall(target)
    return target / "package"


def reloaded(font: TTFont) -> TTFont:
    # The subsetter needs every table read in full, not the lazy views left
    # by instancing.
    data = io.BytesIO()
    font.save(data)
    data.seek(0)
    return TTFont(data, lazy=False)


def write_subset(font: TTFont, out: pathlib.Path) -> None:
    font = reloaded(font)
    options = subset.Options()
    options.flavor = "woff2"
    options.name_IDs = ["*"]
    options.notdef_outline = True
    sub = subset.Subsetter(options)
    sub.populate(unicodes=subset.parse_unicodes(UNICODES))
    sub.subset(font)
    font.flavor = "woff2"
    font.save(out)


def name_font(font: TTFont, family: str, style: str) -> None:
    # The names a PDF shows for the embedded face (pdffonts: "Inter-SemiBold").
    table = font["name"]
    for name_id in (16, 17, 21, 22, 25):
        table.removeNames(nameID=name_id)
    plain = style if style in ("Regular", "Bold") else "Regular"
    table.setName(family if plain == style else f"{family} {style}", 1, 3, 1, 0x409)
    table.setName(plain, 2, 3, 1, 0x409)
    table.setName(f"{family} {style}", 4, 3, 1, 0x409)
    table.setName(f"{family.replace(' ', '')}-{style}", 6, 3, 1, 0x409)
    if plain != style:
        table.setName(family, 16, 3, 1, 0x409)
        table.setName(style, 17, 3, 1, 0x409)


def make_inter(pkg: pathlib.Path, out_dir: pathlib.Path) -> None:
    for weight, style in ((400, "Regular"), (600, "SemiBold"), (700, "Bold")):
        font = TTFont(pkg / "variable" / "InterVariable.woff2")
        font = instancer.instantiateVariableFont(font, {"opsz": 14, "wght": weight})
        name_font(font, "Inter", style)
        write_subset(font, out_dir / f"inter-{weight}.woff2")


def make_jakarta(pkg: pathlib.Path, out_dir: pathlib.Path) -> None:
    for weight, folder in ((700, "700Bold"), (800, "800ExtraBold")):
        font = TTFont(pkg / folder / f"PlusJakartaSans_{folder}.ttf")
        write_subset(font, out_dir / f"plus-jakarta-sans-{weight}.woff2")


def main() -> None:
    out_dir = pathlib.Path(sys.argv[1])
    with tempfile.TemporaryDirectory() as tmp:
        work = pathlib.Path(tmp)
        make_inter(unpack(PACKAGES["inter"], work), out_dir)
        make_jakarta(unpack(PACKAGES["jakarta"], work), out_dir)


if __name__ == "__main__":
    main()
