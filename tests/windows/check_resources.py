#!/usr/bin/python3
"""check_resources.py EXE: checks a built launcher executable's headers and
resources: a 64-bit GUI program carrying exactly the icon group "APP" (five
PNG images), the version information and the application manifest."""
import struct
import sys
import xml.etree.ElementTree as ET

import pefile

RT_ICON, RT_GROUP_ICON, RT_VERSION, RT_MANIFEST = 3, 14, 16, 24
failures = []


def check(ok, what):
    if not ok:
        failures.append(what)


def resources(pe):
    """{type: {name: {language: bytes}}}, names as int or str."""
    out = {}
    for t in pe.DIRECTORY_ENTRY_RESOURCE.entries:
        for n in t.directory.entries:
            name = str(n.name) if n.name is not None else n.id
            for lang in n.directory.entries:
                rva, size = lang.data.struct.OffsetToData, lang.data.struct.Size
                out.setdefault(t.id, {}).setdefault(name, {})[lang.id] = pe.get_data(rva, size)
    return out


def check_icons(res):
    check(list(res.get(RT_GROUP_ICON, {})) == ["APP"], f"icon groups {list(res.get(RT_GROUP_ICON, {}))}, want APP only")
    group = res.get(RT_GROUP_ICON, {}).get("APP", {})
    check(list(group) == [0], f"icon group languages {list(group)}, want neutral (0)")
    data = group.get(0, b"")
    reserved, kind, count = struct.unpack_from("<HHH", data) if len(data) >= 6 else (None, None, 0)
    check((reserved, kind, count) == (0, 1, 5), f"icon group header {(reserved, kind, count)}")
    icons = res.get(RT_ICON, {})
    check(sorted(icons) == [1, 2, 3, 4, 5], f"icon IDs {sorted(icons)}")
    for i, size in enumerate((256, 64, 48, 32, 16)):
        if 6 + 14 * (i + 1) > len(data):
            break
        w, h, colours, _, planes, bits, nbytes, ident = struct.unpack_from("<BBBBHHIH", data, 6 + 14 * i)
        side = 0 if size == 256 else size
        check((w, h, colours, planes, bits, ident) == (side, side, 0, 1, 32, i + 1),
              f"icon entry {i}: {(w, h, colours, planes, bits, ident)}")
        image = icons.get(ident, {}).get(0, b"")
        check(len(image) == nbytes, f"icon {ident}: {len(image)} bytes, entry says {nbytes}")
        png = image[:8] == b"\x89PNG\r\n\x1a\n"
        check(png, f"icon {ident} is not stored as PNG")
        if png:
            pw, ph, depth, colour = struct.unpack(">IIBB", image[16:26])
            check((pw, ph, depth, colour) == (size, size, 8, 6), f"icon {ident}: PNG {pw}x{ph} depth {depth} type {colour}")


def check_version(pe, res):
    check(list(res.get(RT_VERSION, {})) == [1] and list(res[RT_VERSION][1]) == [1033],
          f"version resource {res.get(RT_VERSION)!r:.60}")
    f = pe.VS_FIXEDFILEINFO[0]
    fixed = (f.FileVersionMS, f.FileVersionLS, f.ProductVersionMS, f.ProductVersionLS, f.FileFlagsMask, f.FileFlags,
             f.FileOS, f.FileType, f.FileSubtype, f.FileDateMS, f.FileDateLS)
    check(fixed == (0x20000, 0, 0x20000, 0, 0x3F, 0, 0x40004, 1, 0, 0, 0), f"fixed version info {fixed}")
    tables, translations = [], []
    for info in pe.FileInfo[0]:
        if info.Key == b"StringFileInfo":
            tables = [(t.LangID, t.entries) for t in info.StringTable]
        if info.Key == b"VarFileInfo":
            translations = [v.entry for v in info.Var]
    want = {b"FileDescription": b"Yarrowdune Launcher", b"FileVersion": b"2.0.0.0",
            b"ProductName": b"Yarrowdune Launcher", b"ProductVersion": b"2.0.0.0"}
    check(tables == [(b"040904b0", want)], f"string tables {tables}")
    check(translations == [{b"Translation": "0x0409 0x04b0"}], f"translations {translations}")


def check_manifest(res):
    check(list(res.get(RT_MANIFEST, {})) == [1] and list(res[RT_MANIFEST][1]) == [1033], "manifest resource 1/1033")
    text = res.get(RT_MANIFEST, {}).get(1, {}).get(1033, b"")
    root = ET.fromstring(text)
    v1, v3 = "{urn:schemas-microsoft-com:asm.v1}", "{urn:schemas-microsoft-com:asm.v3}"
    compat = "{urn:schemas-microsoft-com:compatibility.v1}"
    check(root.tag == v1 + "assembly" and root.get("manifestVersion") == "1.0", "assembly manifestVersion 1.0")
    oses = [e.get("Id") for e in root.iter(compat + "supportedOS")]
    check(oses == ["{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}", "{1f676c76-80e1-4239-95bb-83d0f6d0da78}",
                   "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}", "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}"],
          f"supported OS list {oses}")
    aware = [e.text for e in root.iter("{http://schemas.microsoft.com/SMI/2005/WindowsSettings}dpiAware")]
    awareness = [e.text for e in root.iter("{http://schemas.microsoft.com/SMI/2016/WindowsSettings}dpiAwareness")]
    check(aware == ["true"] and awareness == ["permonitorv2,system"], f"DPI settings {aware} {awareness}")
    long_paths = [e.text for e in root.iter("{http://schemas.microsoft.com/SMI/2016/WindowsSettings}longPathAware")]
    check(long_paths == ["true"], f"long path awareness {long_paths}")
    levels = [(e.get("level"), e.get("uiAccess")) for e in root.iter(v3 + "requestedExecutionLevel")]
    check(levels == [("asInvoker", "false")], f"execution level {levels}")
    deps = [dict(e.attrib) for e in root.iter(v1 + "assemblyIdentity")]
    check(deps == [{"type": "win32", "name": "Microsoft.Windows.Common-Controls", "version": "6.0.0.0",
                    "processorArchitecture": "*", "publicKeyToken": "6595b64144ccf1df", "language": "*"}],
          f"dependencies {deps}")


def main():
    pe = pefile.PE(sys.argv[1])
    check(pe.FILE_HEADER.Machine == 0x8664, f"machine {pe.FILE_HEADER.Machine:#x}, want x86-64")
    check(pe.OPTIONAL_HEADER.Subsystem == 2, f"subsystem {pe.OPTIONAL_HEADER.Subsystem}, want Windows GUI (2)")
    res = resources(pe)
    check(sorted(res) == [RT_ICON, RT_GROUP_ICON, RT_VERSION, RT_MANIFEST], f"resource types {sorted(res)}")
    check_icons(res)
    check_version(pe, res)
    check_manifest(res)
    for f in failures:
        print("FAIL:", f)
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
