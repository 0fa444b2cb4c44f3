#!/usr/bin/env python3
"""Game fixture generator: turns a folder of files into one game version laid out as the CDN serves it.

    fixturegen.py --src DIR --out CDNROOT --version VER [--old-src DIR --old-version VER --hdiffz PATH]
                  [--platform pc] [--manifest resource.txt] [--separator '\\'] [--level 6] [--jobs N]

Writes under CDNROOT/VER/PLATFORM/:
  projectVorlo.pkg   every file's gzip stream, one after the other, in manifest order (empty files have
                     none: their length is 0)
  MANIFEST           one line per file: path=MD5=VER=offset=length=size, CR LF, upper-case MD5
and, given the older version's folder:
  diff/diff_OLD_VER.pkg   per changed file the gzip stream of an hdiffz patch (changeType 2), per new file
                          the gzip stream of the whole file (changeType 1)
  diff.json          [{"oldVer", "newVer", "pkgName", "fileList": [{"filePath", "changeType", "offsetStart",
                     "length", "fileMd5", "diffPatchMD5"}]}]; removed files are listed with changeType 3.
                     An existing diff.json keeps its elements for other old versions.

The launcher's manifest URL is then <cdn base>/VER/PLATFORM/MANIFEST; the path after CDNROOT is printed.
Paths in manifests are relative to the game folder, components joined by --separator, ordered by their
UTF-16 code units as the launcher orders them. Only the standard library is used; compression and hashing
run on --jobs threads.
"""
import argparse
import concurrent.futures
import hashlib
import json
import os
import shutil
import subprocess
import sys
import tempfile
import zlib

CHUNK = 1 << 20
PACKAGE = "projectVorlo.pkg"


def list_files(root, separator):
    """{manifest key: absolute path} of every regular file under root."""
    files = {}
    for folder, dirs, names in os.walk(root):
        dirs.sort()
        for name in names:
            full = os.path.join(folder, name)
            if os.path.isfile(full) and not os.path.islink(full):
                rel = os.path.relpath(full, root)
                files[separator.join(rel.split(os.sep))] = full
    return files


def utf16_order(key):
    return key.encode("utf-16-be")


def md5_of(path):
    digest = hashlib.md5()
    with open(path, "rb") as f:
        for chunk in iter(lambda: f.read(CHUNK), b""):
            digest.update(chunk)
    return digest.hexdigest().upper()


def gzip_into(source, target, level):
    """Compresses source into the file target as one gzip stream; returns (md5 of source, size of source)."""
    digest = hashlib.md5()
    size = 0
    packer = zlib.compressobj(level, zlib.DEFLATED, 31)
    with open(source, "rb") as src, open(target, "wb") as dst:
        for chunk in iter(lambda: src.read(CHUNK), b""):
            digest.update(chunk)
            size += len(chunk)
            dst.write(packer.compress(chunk))
        dst.write(packer.flush())
    return digest.hexdigest().upper(), size


def append_file(package, path):
    """Appends the file to the open package; returns (offset, length)."""
    offset = package.tell()
    with open(path, "rb") as f:
        shutil.copyfileobj(f, package, CHUNK)
    return offset, package.tell() - offset


def build_package(jobs, package_path, work, level):
    """work: [(key, source file)] in package order. Returns {key: (md5, size, offset, length)}."""
    results = {}
    with tempfile.TemporaryDirectory(dir=os.path.dirname(package_path)) as scratch, \
            concurrent.futures.ThreadPoolExecutor(jobs) as pool, open(package_path, "wb") as package:
        streams = [os.path.join(scratch, str(i)) for i in range(len(work))]
        futures = [pool.submit(gzip_into, source, stream, level) for (key, source), stream in zip(work, streams)]
        # Streams join the package in order as soon as each is ready; at most the ones still in flight wait.
        for (key, _), stream, future in zip(work, streams, futures):
            md5, size = future.result()
            # An empty file has no data in the package: the launcher creates it without a download.
            offset, length = append_file(package, stream) if size else (package.tell(), 0)
            os.remove(stream)
            results[key] = (md5, size, offset, length)
    return results


def write_manifest(path, version, entries):
    with open(path, "wb") as f:
        for key in sorted(entries, key=utf16_order):
            md5, size, offset, length = entries[key]
            f.write(f"{key}={md5}={version}={offset}={length}={size}\r\n".encode("utf-8"))


def make_diff(args, new_files, new_entries, out_dir):
    old_files = list_files(args.old_src, args.separator)
    pkg_name = f"diff_{args.old_version}_{args.version}.pkg"
    os.makedirs(os.path.join(out_dir, "diff"), exist_ok=True)
    work = []  # (key, payload file, changeType, patch md5)
    with tempfile.TemporaryDirectory(dir=out_dir) as scratch:
        def plan(index, key):
            if key not in old_files:
                return key, new_files[key], 1, ""
            if md5_of(old_files[key]) == new_entries[key][0]:
                return None
            patch = os.path.join(scratch, f"patch{index}")
            subprocess.run([args.hdiffz, old_files[key], new_files[key], patch], check=True,
                           stdout=subprocess.DEVNULL)
            return key, patch, 2, md5_of(patch)

        keys = sorted(new_files, key=utf16_order)
        with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
            planned = [p for p in pool.map(plan, range(len(keys)), keys) if p]
        work = [(key, payload) for key, payload, _, _ in planned]
        packed = build_package(args.jobs, os.path.join(out_dir, "diff", pkg_name), work, args.level)

    file_list = []
    for key, _, change, patch_md5 in planned:
        _, _, offset, length = packed[key]
        file_list.append({"filePath": key, "changeType": change, "offsetStart": offset, "length": length,
                          "fileMd5": new_entries[key][0], "diffPatchMD5": patch_md5})
    for key in sorted(set(old_files) - set(new_files), key=utf16_order):
        file_list.append({"filePath": key, "changeType": 3, "offsetStart": 0, "length": 0, "fileMd5": "",
                          "diffPatchMD5": ""})

    diff_path = os.path.join(out_dir, "diff.json")
    elements = []
    if os.path.exists(diff_path):
        with open(diff_path, encoding="utf-8") as f:
            elements = [e for e in json.load(f) if e.get("oldVer") != args.old_version]
    elements.append({"oldVer": args.old_version, "newVer": args.version, "pkgName": pkg_name,
                     "fileList": file_list})
    with open(diff_path, "w", encoding="utf-8") as f:
        json.dump(elements, f, indent=1)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--src", required=True, help="folder holding the files of the version")
    parser.add_argument("--out", required=True, help="root folder the CDN serves")
    parser.add_argument("--version", required=True)
    parser.add_argument("--platform", default="pc")
    parser.add_argument("--manifest", default="resource.txt")
    parser.add_argument("--separator", default="\\", choices=["\\", "/"])
    parser.add_argument("--old-src", help="folder of the older version, for diff.json")
    parser.add_argument("--old-version")
    parser.add_argument("--hdiffz", default=shutil.which("hdiffz"), help="the diff maker")
    parser.add_argument("--level", type=int, default=6, help="gzip level")
    parser.add_argument("--jobs", type=int, default=os.cpu_count() or 1)
    args = parser.parse_args()
    if bool(args.old_src) != bool(args.old_version):
        parser.error("--old-src and --old-version go together")
    if args.old_src and not args.hdiffz:
        parser.error("diffs need --hdiffz")

    out_dir = os.path.join(args.out, args.version, args.platform)
    os.makedirs(out_dir, exist_ok=True)
    files = list_files(args.src, args.separator)
    work = [(key, files[key]) for key in sorted(files, key=utf16_order)]
    entries = build_package(args.jobs, os.path.join(out_dir, PACKAGE), work, args.level)
    write_manifest(os.path.join(out_dir, args.manifest), args.version, entries)
    if args.old_src:
        make_diff(args, files, entries, out_dir)
    print(f"{args.version}/{args.platform}/{args.manifest}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
