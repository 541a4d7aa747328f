#!/usr/bin/env python3
"""Writes the zip extractor's seed archives (extract_fuzz) into a directory.

    python3 fuzz/make_zip_seeds.py DIR

Archives of the shapes an import meets: a package of skills, one with
directory entries and stored members, one holding a link, names that climb
out, absolute and repeated names, and an empty archive. Written the same on
every run (fixed times).
"""
import stat
import warnings
import sys
import zipfile
from pathlib import Path

WHEN = (2026, 1, 2, 3, 4, 6)
SKILL = b"---\nname: pdf\ndescription: Reads PDF files\n---\n# PDF\n"


def member(archive, name, data=b"", mode=0o644, kind=stat.S_IFREG, compress=zipfile.ZIP_DEFLATED):
    info = zipfile.ZipInfo(name, WHEN)
    info.external_attr = (kind | mode) << 16
    info.create_system = 3  # Unix, so that the mode bits count
    info.compress_type = compress
    archive.writestr(info, data)


def write(directory, name, members):
    with zipfile.ZipFile(directory / name, "w") as archive:
        for args in members:
            member(archive, *args)


def main():
    warnings.simplefilter("ignore")  # the repeated name is meant
    directory = Path(sys.argv[1])
    directory.mkdir(parents=True, exist_ok=True)
    write(directory, "package.zip", [
        ("pack-main/skills/pdf/SKILL.md", SKILL),
        ("pack-main/skills/pdf/scripts/split.py", b"print('split')\n", 0o755),
        ("pack-main/README.md", b"# pack\n"),
    ])
    write(directory, "stored_dirs.zip", [
        ("skill/", b"", 0o755, stat.S_IFDIR, zipfile.ZIP_STORED),
        ("skill/SKILL.md", SKILL, 0o644, stat.S_IFREG, zipfile.ZIP_STORED),
        ("skill/assets/", b"", 0o755, stat.S_IFDIR, zipfile.ZIP_STORED),
        ("skill/assets/icon.svg", b"<svg/>", 0o644, stat.S_IFREG, zipfile.ZIP_STORED),
    ])
    write(directory, "link.zip", [
        ("skill/SKILL.md", SKILL),
        ("skill/linked.md", b"SKILL.md", 0o777, stat.S_IFLNK),
        ("skill/up", b"../../etc", 0o777, stat.S_IFLNK),
    ])
    write(directory, "climbing.zip", [
        ("../evil/SKILL.md", SKILL),
        ("/abs/SKILL.md", SKILL),
        ("ok/../../SKILL.md", SKILL),
        ("C:\\win\\SKILL.md", SKILL),
    ])
    write(directory, "repeated.zip", [
        ("skill/SKILL.md", SKILL),
        ("skill/SKILL.md", b"---\nname: again\n---\n"),
        ("skill/技能.md", "中文".encode()),
    ])
    write(directory, "empty.zip", [])


if __name__ == "__main__":
    main()
