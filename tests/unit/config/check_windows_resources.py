#!/usr/bin/env python3
"""Compiles icons/tolvi.rc with the MinGW resource compiler and checks what the .res holds.

  check_windows_resources.py RC_FILE OUT_DIR
Exit 77 (skipped) when x86_64-w64-mingw32-windres is not installed.
"""

import os
import shutil
import struct
import subprocess
import sys
import xml.etree.ElementTree as ET

RT_ICON, RT_GROUP_ICON, RT_VERSION, RT_MANIFEST = 3, 14, 16, 24
EN_US = 1033
SIZES = [16, 24, 32, 48, 64, 256]
failures = []


def check(cond, what):
    if not cond:
        failures.append(what)
    return cond


def compile_rc(rc, out_dir):
    windres = shutil.which("x86_64-w64-mingw32-windres")
    if not windres:
        print("x86_64-w64-mingw32-windres is not installed: skipped")
        sys.exit(77)
    res = os.path.join(out_dir, "tolvi.res")
    cmd = [windres, "-I", os.path.dirname(rc)]
    # Without the MinGW C compiler, windres's default preprocessor is missing;
    # the host's C preprocessor does the same job for this file.
    if not shutil.which("x86_64-w64-mingw32-gcc"):
        cmd.append("--preprocessor=cpp")
    subprocess.run(cmd + ["-O", "res", "-o", res, rc], check=True)
    with open(res, "rb") as f:
        return f.read()


def read_id(data, at):
    """A resource type or name: 0xFFFF + ordinal, or a NUL-terminated UTF-16 string."""
    (first,) = struct.unpack_from("<H", data, at)
    if first == 0xFFFF:
        return struct.unpack_from("<H", data, at + 2)[0], at + 4
    end = at
    while struct.unpack_from("<H", data, end)[0] != 0:
        end += 2
    return data[at:end].decode("utf-16-le"), end + 2


def parse_res(data):
    resources = {}
    at = 0
    while at < len(data):
        size, header = struct.unpack_from("<II", data, at)
        kind, pos = read_id(data, at + 8)
        name, pos = read_id(data, pos)
        pos = (pos + 3) & ~3
        _, _, lang, _, _ = struct.unpack_from("<IHHII", data, pos)
        body = data[at + header: at + header + size]
        if not (kind == 0 and name == 0 and size == 0):  # the leading empty entry
            check((kind, name) not in resources, f"resource {kind}/{name} twice")
            resources[(kind, name)] = (lang, body)
        at = (at + header + size + 3) & ~3
    return resources


def check_png(data, size, what):
    if not check(data[:8] == b"\x89PNG\r\n\x1a\n", f"{what}: not a PNG image"):
        return
    width, height, depth, colour = struct.unpack_from(">IIBB", data, 16)
    check((width, height) == (size, size), f"{what}: {width}x{height}, expected {size}x{size}")
    check((depth, colour) == (8, 6), f"{what}: bit depth {depth} colour type {colour}, not RGBA 8")


def check_icons(resources):
    lang, group = resources.get((RT_GROUP_ICON, 32512), (None, b""))
    if not check(group, "no icon group 32512"):
        return set()
    check(lang == EN_US, f"icon group language {lang}")
    reserved, kind, count = struct.unpack_from("<HHH", group, 0)
    check((reserved, kind, count) == (0, 1, 6), f"icon group header {reserved},{kind},{count}")
    used = set()
    for i in range(count):
        w, h, colours, _, planes, bits, size, icon_id = struct.unpack_from(
            "<BBBBHHIH", group, 6 + 14 * i)
        expected = SIZES[i] if i < len(SIZES) else None
        dim = w or 256
        check((dim, h or 256) == (expected, expected), f"icon {i}: {dim}x{h or 256}")
        check((colours, planes, bits) == (0, 1, 32), f"icon {i}: {colours} colours {planes} planes {bits} bits")
        ilang, image = resources.get((RT_ICON, icon_id), (None, b""))
        check(ilang == EN_US, f"icon {i} language {ilang}")
        check(len(image) == size, f"icon {i}: {len(image)} bytes, group says {size}")
        check_png(image, expected, f"icon {i}")
        used.add((RT_ICON, icon_id))
    return used


def parse_node(data, at):
    """One VS_VERSIONINFO node: (key, value, children)."""
    length, value_length, kind = struct.unpack_from("<HHH", data, at)
    end = at + length
    pos = at + 6
    key_end = pos
    while struct.unpack_from("<H", data, key_end)[0] != 0:
        key_end += 2
    key = data[pos:key_end].decode("utf-16-le")
    pos = (key_end + 2 + 3) & ~3
    if kind == 1:  # text, length in characters
        value = data[pos:pos + 2 * value_length].decode("utf-16-le").rstrip("\0")
        pos += 2 * value_length
    else:
        value = data[pos:pos + value_length]
        pos += value_length
    children = []
    pos = (pos + 3) & ~3
    while pos < end:
        child, pos = parse_node(data, pos)
        children.append(child)
        pos = (pos + 3) & ~3
    return (key, value, children), end


def check_version(resources):
    lang, data = resources.get((RT_VERSION, 1), (None, b""))
    if not check(data, "no version resource 1"):
        return
    check(lang == EN_US, f"version language {lang}")
    (key, fixed, children), _ = parse_node(data, 0)
    check(key == "VS_VERSION_INFO", f"version root key {key!r}")
    values = struct.unpack("<13I", fixed)
    expected = (0xFEEF04BD, values[1], 0x00000001, 0, 0x00000001, 0, 0x3F, 0, 0x40004, 1, 0, 0, 0)
    check(values == expected, f"fixed file info {[hex(v) for v in values]}")
    blocks = {k: c for k, _, c in children}
    check(sorted(blocks) == ["StringFileInfo", "VarFileInfo"], f"version blocks {sorted(blocks)}")
    tables = blocks.get("StringFileInfo", [])
    check([t[0] for t in tables] == ["000004b0"], f"string tables {[t[0] for t in tables]}")
    strings = [(k, v) for k, v, _ in (tables[0][2] if tables else [])]
    check(strings == [("CompanyName", "tolvi"), ("FileDescription", "Tolvi Desktop"),
                      ("FileVersion", "0.1.0"), ("ProductName", "Tolvi Desktop"),
                      ("ProductVersion", "0.1.0")], f"version strings {strings}")
    variables = blocks.get("VarFileInfo", [])
    check([(k, v) for k, v, _ in variables] == [("Translation", struct.pack("<HH", 0, 0x04B0))],
          f"translation {variables}")


def check_manifest(resources):
    lang, data = resources.get((RT_MANIFEST, 1), (None, b""))
    if not check(data, "no manifest resource 1"):
        return
    check(lang == EN_US, f"manifest language {lang}")
    ns = "{urn:schemas-microsoft-com:asm.v1}"
    root = ET.fromstring(data)
    check(root.tag == ns + "assembly", f"manifest root {root.tag}")
    check(root.attrib == {"manifestVersion": "1.0"}, f"manifest attributes {root.attrib}")
    check([c.tag for c in root] == [ns + "dependency"], f"manifest content {[c.tag for c in root]}")
    path = [ns + "dependency", ns + "dependentAssembly", ns + "assemblyIdentity"]
    node = root
    for tag in path:
        kids = list(node)
        if not check([k.tag for k in kids] == [tag], f"expected only {tag} under {node.tag}"):
            return
        node = kids[0]
    check(node.attrib == {"type": "win32", "name": "Microsoft.Windows.Common-Controls",
                          "version": "6.0.0.0", "processorArchitecture": "*", "language": "*",
                          "publicKeyToken": "6595b64144ccf1df"}, f"assembly identity {node.attrib}")


def main():
    rc, out_dir = sys.argv[1], sys.argv[2]
    os.makedirs(out_dir, exist_ok=True)
    resources = parse_res(compile_rc(rc, out_dir))
    used = check_icons(resources)
    check_version(resources)
    check_manifest(resources)
    extra = set(resources) - used - {(RT_GROUP_ICON, 32512), (RT_VERSION, 1), (RT_MANIFEST, 1)}
    check(not extra, f"unexpected resources {sorted(extra)}")
    for f in failures:
        print("FAIL:", f)
    print("ok" if not failures else f"{len(failures)} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
