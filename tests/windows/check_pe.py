#!/usr/bin/env python3
"""Checks the two Windows deliverables as files, without running them.

  check_pe.py --vst3 MODULE.vst3 --exe PROGRAM.exe

From `objdump -p`: machine, subsystem, exports and imported DLLs. From the
resource section, read here directly: the version resource, its fixed version,
its US-English / code page 1252 string table and its translation.
Prints one line per check and a closing "N passed, N failed" line; exits 1 on
any failure.
"""
import argparse
import os
import re
import struct
import subprocess
import sys

from report import Report

OBJDUMP = os.environ.get("OBJDUMP", "x86_64-w64-mingw32-objdump")

# DLLs that every Windows installation provides. Anything else (MinGW's
# libgcc_s, libstdc++, libwinpthread, zlib1, libpng16, libjpeg) would have to
# ship beside the file.
SYSTEM_DLLS = {
    "advapi32.dll", "comctl32.dll", "comdlg32.dll", "crypt32.dll", "d2d1.dll",
    "dwmapi.dll", "dwrite.dll", "dxgi.dll", "gdi32.dll", "imm32.dll",
    "kernel32.dll", "msvcrt.dll", "ole32.dll", "oleaut32.dll", "rpcrt4.dll",
    "setupapi.dll", "shell32.dll", "shlwapi.dll", "user32.dll", "uxtheme.dll",
    "version.dll", "winhttp.dll", "wininet.dll", "winmm.dll", "ws2_32.dll",
    "wsock32.dll",
}


def expected_strings(version):
    return {
        "CompanyName": "Tallowmere",
        "FileDescription": "Tallowmere Drum Kit",
        "ProductName": "Tallowmere Drum Kit",
        "FileVersion": version,
        "ProductVersion": version,
    }


RT_VERSION = 16



def objdump(path):
    return subprocess.run([OBJDUMP, "-p", path], check=True, capture_output=True, text=True).stdout


def imported_dlls(dump):
    return [m.group(1) for m in re.finditer(r"^\s*DLL Name:\s*(\S+)", dump, re.M)]


def exported_names(dump):
    # The "[Ordinal/Name Pointer] Table" lists "[   n] Name" lines.
    m = re.search(r"\[Ordinal/Name Pointer\] Table\n((?:\s+\[\s*\d+\]\s+\S+\n)*)", dump)
    if not m:
        return []
    return re.findall(r"\]\s+(\S+)", m.group(1))


def subsystem(dump):
    m = re.search(r"^Subsystem\s+([0-9a-fA-F]+)", dump, re.M)
    return int(m.group(1), 16) if m else None


class PeImage:
    """Just enough of the PE format to reach the resource section."""

    def __init__(self, path):
        with open(path, "rb") as f:
            self.data = f.read()
        d = self.data
        if d[:2] != b"MZ":
            raise ValueError("no MZ header")
        pe = struct.unpack_from("<I", d, 0x3C)[0]
        if d[pe:pe + 4] != b"PE\0\0":
            raise ValueError("no PE signature")
        self.machine, nsections = struct.unpack_from("<HH", d, pe + 4)
        opt_size, self.characteristics = struct.unpack_from("<HH", d, pe + 20)
        opt = pe + 24
        magic = struct.unpack_from("<H", d, opt)[0]
        if magic != 0x20B:
            raise ValueError("not PE32+")
        ndirs = struct.unpack_from("<I", d, opt + 108)[0]
        dirs = opt + 112
        self.resource_rva, self.resource_size = (0, 0)
        if ndirs > 2:
            self.resource_rva, self.resource_size = struct.unpack_from("<II", d, dirs + 2 * 8)
        self.sections = []
        sec = opt + opt_size
        for i in range(nsections):
            _name, vsize, va, rawsize, rawptr = struct.unpack_from("<8sIIII", d, sec + 40 * i)
            self.sections.append((va, max(vsize, rawsize), rawptr))

    def offset(self, rva):
        for va, size, raw in self.sections:
            if va <= rva < va + size:
                return raw + (rva - va)
        raise ValueError(f"RVA {rva:#x} is in no section")

    def resources(self, type_id):
        """(name id, language id, bytes) of every resource of one type."""
        if not self.resource_rva:
            return []
        base = self.offset(self.resource_rva)
        d = self.data

        def entries(dir_off):
            named, ids = struct.unpack_from("<HH", d, base + dir_off + 12)
            for i in range(named + ids):
                name, value = struct.unpack_from("<II", d, base + dir_off + 16 + 8 * i)
                yield name, value

        found = []
        for t, tv in entries(0):
            if t != type_id or not tv & 0x80000000:
                continue
            for n, nv in entries(tv & 0x7FFFFFFF):
                if not nv & 0x80000000:
                    continue
                for lang, lv in entries(nv & 0x7FFFFFFF):
                    rva, size = struct.unpack_from("<II", d, base + lv)
                    off = self.offset(rva)
                    found.append((n, lang, d[off:off + size]))
        return found


def parse_version_node(buf, off):
    """One node of a VS_VERSIONINFO tree: (key, value, children, end)."""
    length, value_length, value_type = struct.unpack_from("<HHH", buf, off)
    end = off + length
    p = off + 6
    key_end = p
    while buf[key_end:key_end + 2] != b"\0\0":
        key_end += 2
    key = buf[p:key_end].decode("utf-16-le")
    p = (key_end + 2 + 3) & ~3
    if value_type == 1:
        value = buf[p:p + 2 * value_length].decode("utf-16-le").rstrip("\0")
        p += 2 * value_length
    else:
        value = buf[p:p + value_length]
        p += value_length
    children = []
    p = (p + 3) & ~3
    while p < end:
        child = parse_version_node(buf, p)
        children.append(child)
        p = (child[3] + 3) & ~3
    return key, value, children, end


def check_version_resource(report, label, image, version):
    versions = image.resources(RT_VERSION)
    report.check(len(versions) == 1, f"{label}: one version resource", f"{len(versions)} found")
    if len(versions) != 1:
        return
    _name, lang, blob = versions[0]
    report.check(lang == 0x0409, f"{label}: version resource in US English", f"language {lang:#06x}")

    key, fixed, children, _ = parse_version_node(blob, 0)
    report.check(key == "VS_VERSION_INFO", f"{label}: VS_VERSION_INFO root", key)
    ok_fixed = len(fixed) >= 52 and struct.unpack_from("<I", fixed, 0)[0] == 0xFEEF04BD
    report.check(ok_fixed, f"{label}: fixed file information present")
    if ok_fixed:
        ms, ls = struct.unpack_from("<II", fixed, 8)
        # Four numbers; the project's version has three.
        expected = ".".join((version.split(".") + ["0"] * 4)[:4])
        fixed_version = f"{ms >> 16}.{ms & 0xFFFF}.{ls >> 16}.{ls & 0xFFFF}"
        report.check(fixed_version == expected, f"{label}: fixed file version {expected}", fixed_version)

    tables = {}
    translations = []
    for ckey, _cvalue, grandchildren, _ in children:
        if ckey == "StringFileInfo":
            for tkey, _tv, strings, _ in grandchildren:
                tables[tkey.upper()] = {s[0]: s[1] for s in strings}
        elif ckey == "VarFileInfo":
            for vkey, vvalue, _, _ in grandchildren:
                if vkey == "Translation":
                    translations += [struct.unpack_from("<HH", vvalue, i)
                                     for i in range(0, len(vvalue) - 3, 4)]

    report.check(list(tables) == ["040904E4"], f"{label}: one string table, 040904E4", str(list(tables)))
    strings = tables.get("040904E4", {})
    for name, expected in expected_strings(version).items():
        got = strings.get(name)
        report.check(got == expected, f'{label}: {name} "{expected}"', repr(got))
    report.check(translations == [(0x0409, 0x04E4)], f"{label}: translation 0x0409, 0x04E4",
                 str([(hex(a), hex(b)) for a, b in translations]))


def check_common(report, label, path, dump, image, version):
    report.check("file format pei-x86-64" in dump, f"{label}: PE32+ for x86-64")
    report.check(image.machine == 0x8664, f"{label}: machine AMD64", hex(image.machine))
    dlls = imported_dlls(dump)
    report.check(len(dlls) > 0, f"{label}: import table read", path)
    foreign = sorted(d for d in dlls if d.lower() not in SYSTEM_DLLS)
    report.check(not foreign, f"{label}: imports only Windows system DLLs", ", ".join(foreign))
    check_version_resource(report, label, image, version)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--vst3", required=True, help="the module inside the .vst3 bundle")
    parser.add_argument("--exe", required=True, help="the standalone program")
    parser.add_argument("--version", required=True, help="the project's version, as CMake has it")
    args = parser.parse_args()
    report = Report()

    label = os.path.basename(args.vst3)
    report.check(label == "Tallowmere Drum Kit.vst3", 'module named "Tallowmere Drum Kit.vst3"', label)
    dump = objdump(args.vst3)
    image = PeImage(args.vst3)
    report.check(bool(image.characteristics & 0x2000), f"{label}: is a DLL")
    exports = sorted(exported_names(dump))
    report.check(exports == ["ExitDll", "GetPluginFactory", "InitDll"],
                 f"{label}: exports exactly GetPluginFactory, InitDll, ExitDll", ", ".join(exports))
    check_common(report, label, args.vst3, dump, image, args.version)

    label = os.path.basename(args.exe)
    dump = objdump(args.exe)
    image = PeImage(args.exe)
    report.check(not image.characteristics & 0x2000, f"{label}: is a program")
    report.check(subsystem(dump) == 2, f"{label}: Windows GUI subsystem", str(subsystem(dump)))
    check_common(report, label, args.exe, dump, image, args.version)

    print(f"{report.passed} passed, {report.failed} failed")
    return 1 if report.failed else 0


if __name__ == "__main__":
    sys.exit(main())
