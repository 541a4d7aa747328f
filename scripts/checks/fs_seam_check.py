#!/usr/bin/env python3
"""Fails when backend code changes files around the file-system seam.

Usage: fs_seam_check.py [REPO_DIR]   check REPO_DIR (default: this repository)
       fs_seam_check.py --self-test  check the checker on a small tree

The failing file system and the kill tests reach a change only when it goes
through the seam (backend/util/fs_seam.h), and the start-up recovery and the
"nothing lost" tests reach a move of a set-aside or staged entry only when
it goes through the placement protocol (backend/library/placement.h). Every
.h/.cpp file below backend/ is read with its comments and string literals
blanked, and two kinds of call are listed:

- direct: a call that changes the file system without the seam: POSIX
  calls (rename, unlink, rmdir, mkdir, symlink, link, chmod, truncate,
  write, fsync and their *at/f* forms; open/openat/creat with a flag that
  creates or writes), std::filesystem's changing functions, and
  std::ofstream / std::fstream / fopen for writing;
- rename: a seam rename (`x.rename(` / `x->rename(`) in backend/library/
  outside the protocol's own implementation, where a set-aside or staged
  entry must move through placement.h.

Each file may hold exactly as many of each kind as ALLOWED below says, each
entry with the reason why those calls stay as they are. A file with more
fails (a new bypass); a file with fewer fails too, so that the list is
lowered when a call moves behind the seam and never hides a new one.
"""

import contextlib
import io
import pathlib
import re
import sys
import tempfile

# (kind, path below backend/) -> (count, why these calls stay direct).
ALLOWED = {
    # The seam itself, and the few primitives below it.
    ("direct", "util/fs_seam.cpp"): (
        26, "the seam's own implementation on POSIX calls"),
    ("direct", "util/private_file.cpp"): (
        6, "files the app keeps (0600, opened without following links), held by an open "
           "descriptor; the database and logs rest on it, below the library engine"),
    ("direct", "util/private_dir.cpp"): (
        2, "the app's own 0700 directories (made, or set back to 0700), below the seam"),
    ("direct", "util/owned_dir.cpp"): (
        1, "a directory made and flock-ed by descriptor, so that its owner holds it"),
    ("direct", "util/log.cpp"): (
        1, "the log facade's own file; logging must not go through what it logs"),
    # Platform code outside the engine: each file keeps its own contract.
    ("direct", "platform/autostart.cpp"): (
        6, "the desktop session's autostart entry, not library content"),
    ("direct", "platform/export_file.cpp"): (
        3, "the user's own export file written where the save dialog pointed, by "
           "descriptor from private_file, outside the library"),
    ("direct", "platform/process.cpp"): (
        2, "a started program's child reports through a pipe and gets /dev/null as its "
           "streams, no file"),
    ("direct", "shell/gtk/tray.cpp"): (
        1, "the tray icon's image file for the desktop panel, shell code above the engine"),
    # The database's own files, written next to SQLite by descriptor.
    ("direct", "db/damage.cpp"): (
        5, "the damaged database is set aside and copied by descriptor (fsync-ed), beside "
           "SQLite's own file handling, before any library state is trusted"),
    ("direct", "db/backup.cpp"): (
        2, "database backups written by SQLite's backup API and renamed into place"),
    # The engine's own working files kept relative to an opened directory.
    ("direct", "library/media_cache.cpp"): (
        5, "a cache the app can always fill again, changed relative to its opened 0700 "
           "directory (unlinkat/renameat) so that no link leads a change elsewhere"),
    ("direct", "library/diagnostics/event_log.cpp"): (
        2, "the app's own event log rotated relative to its opened directory; logging "
           "must not go through what it logs"),
    ("direct", "library/backup_recovery.cpp"): (
        2, "the start-up's memory of swept directories, a hint written relative to the "
           "opened data directory; one lost only costs the next start a listing"),
    ("direct", "library/cloud/blob_download.cpp"): (
        4, "downloaded blobs streamed into the private staging folder as they arrive, "
           "interleaved across several transfers on one descriptor each; a failed or cut "
           "transfer is checked by its SHA-256 and the staging folder is swept at start-up"),
    ("direct", "library/cloud/blob_upload.cpp"): (
        2, "writes each upload body, as read and hashed, into a memory file of its own "
           "(memfd) for the HTTP client, no file"),
    ("direct", "watcher/directory_watcher.cpp"): (
        1, "wakes the watcher thread through its eventfd, no file"),
    # The placement protocol's own implementation, and the journal replay.
    ("rename", "library/placement.cpp"): (
        5, "the placement protocol itself"),
    ("rename", "library/deploy/mechanics.cpp"): (
        17, "the moving, staging and two-phase replacing that placement.h is built on"),
    ("rename", "library/recovery/"): (
        None, "the start-up recovery (Steps, and the plan kinds that call them), "
              "replaying a journaled plan: placement's own other half"),
    # Renames of files the library writes whole, not of set-aside entries.
    ("rename", "library/identity_index.cpp"): (
        2, "an index file written to a temporary sibling and renamed into place"),
    ("rename", "library/device.cpp"): (
        1, "the device record written to a temporary sibling and renamed into place"),
    ("rename", "library/update/install.cpp"): (
        4, "the application update's own install journal below the install prefix "
           "(install.h), settled at every start, no library entry"),
    ("direct", "library/update/install.cpp"): (
        1, "an installed file flushed to the disk through a read-only descriptor before "
           "the install commits"),
    ("rename", "library/secure_session.cpp"): (
        1, "the session token file written to a temporary sibling and renamed into place"),
}

BACKEND = "backend"
SUFFIXES = (".h", ".cpp")

POSIX = re.compile(
    r"(?<![\w.>])::(rename|renameat2?|unlink|unlinkat|rmdir|mkdir|mkdirat|mkfifo|mknod|"
    r"symlink|symlinkat|link|linkat|chmod|fchmod|fchmodat|chown|fchown|lchown|fchownat|"
    r"truncate|ftruncate|utimensat|futimens|write|pwrite|writev|fsync|fdatasync)\s*\(")
OPEN = re.compile(r"(?<![\w.>])::(open|openat|creat)\s*\(")
WRITING_FLAGS = re.compile(r"\bO_(CREAT|WRONLY|RDWR|TRUNC|APPEND)\b")
STD_FS = re.compile(
    r"\b(?:std::filesystem|fs|stdfs)::(rename|remove|remove_all|create_directory|"
    r"create_directories|create_hard_link|create_symlink|create_directory_symlink|copy|"
    r"copy_file|copy_symlink|permissions|resize_file)\s*\(")
STREAM = re.compile(r"\bstd::(ofstream|fstream)\b")
FOPEN = re.compile(r"\bfopen\s*\(")
SEAM_RENAME = re.compile(r"(?:\.|->)\s*rename\s*\(")


def blank(text: str) -> str:
    """The source with comments and string/char literals replaced by spaces
    (newlines kept, so that line numbers stay)."""
    out, i, n = [], 0, len(text)
    while i < n:
        c = text[i]
        if text.startswith("//", i):
            end = text.find("\n", i)
            end = n if end < 0 else end
            out.append(" " * (end - i))
            i = end
        elif text.startswith("/*", i):
            end = text.find("*/", i + 2)
            end = n if end < 0 else end + 2
            out.append(re.sub(r"[^\n]", " ", text[i:end]))
            i = end
        elif c == 'R' and text.startswith('R"', i) and (i == 0 or not text[i - 1].isalnum()):
            open_paren = text.find("(", i)
            delim = text[i + 2:open_paren]
            end = text.find(")" + delim + '"', open_paren)
            end = n if end < 0 else end + len(delim) + 2
            out.append('""' + re.sub(r"[^\n]", " ", text[i + 2:end]))
            i = end
        elif c in "\"'":
            j = i + 1
            while j < n and text[j] != c:
                j += 2 if text[j] == "\\" else 1
            # A literal's text is blanked; its quotes stay, so that "w" modes can be read.
            keep = text[i:j + 1] if c == '"' and j - i <= 4 else c + " " * (j - i - 1) + c
            out.append(keep)
            i = j + 1
        else:
            out.append(c)
            i += 1
    return "".join(out)


def statement(text: str, start: int) -> str:
    """The text from `start` to the end of the statement (the next ';')."""
    end = text.find(";", start)
    return text[start:] if end < 0 else text[start:end]


def find_calls(rel: str, source: str):
    """[(kind, line, what)] of one file."""
    text = blank(source)
    found = []

    def line_of(pos: int) -> int:
        return text.count("\n", 0, pos) + 1

    for m in POSIX.finditer(text):
        found.append(("direct", line_of(m.start()), "::" + m.group(1)))
    for m in OPEN.finditer(text):
        if WRITING_FLAGS.search(statement(text, m.start())) or m.group(1) == "creat":
            found.append(("direct", line_of(m.start()), "::" + m.group(1) + " for writing"))
    for m in STD_FS.finditer(text):
        found.append(("direct", line_of(m.start()), "std::filesystem::" + m.group(1)))
    for m in STREAM.finditer(text):
        found.append(("direct", line_of(m.start()), "std::" + m.group(1)))
    for m in FOPEN.finditer(text):
        if re.search(r'"[wa]', statement(text, m.start())):
            found.append(("direct", line_of(m.start()), "fopen for writing"))
    if rel.startswith("library/"):
        for m in SEAM_RENAME.finditer(text):
            found.append(("rename", line_of(m.start()), "rename outside placement.h"))
    return sorted(found, key=lambda f: f[1])


def allowance(allowed, kind: str, rel: str):
    """The allow-list key covering (kind, rel): the file's own, else the
    longest directory entry (ending in "/") above it; None when none."""
    if (kind, rel) in allowed:
        return (kind, rel)
    dirs = [d for k, d in allowed if k == kind and d.endswith("/") and rel.startswith(d)]
    return (kind, max(dirs, key=len)) if dirs else None


def check(repo: pathlib.Path, allowed) -> int:
    backend = repo / BACKEND
    counts, failures = {}, 0
    for path in sorted(backend.rglob("*")):
        if path.suffix not in SUFFIXES or not path.is_file():
            continue
        rel = path.relative_to(backend).as_posix()
        for kind, line, what in find_calls(rel, path.read_text(errors="replace")):
            key = allowance(allowed, kind, rel) or (kind, rel)
            counts[key] = counts.get(key, 0) + 1
            mark = f"allowed: {allowed[key][1]}" if key in allowed else "NOT ALLOWED"
            print(f"{BACKEND}/{rel}:{line}: {kind} {what} ({mark})")
    for key in sorted(set(counts) | set(allowed)):
        kind, rel = key
        have, (may, _) = counts.get(key, 0), allowed.get(key, (0, ""))
        if may is None:  # a directory whose every such call is allowed
            continue
        if have > may:
            print(f"fs_seam_check: {BACKEND}/{rel} has {have} {kind} call(s), "
                  f"{may} allowed: route the new ones through "
                  f"{'the seam (util/fs_seam.h)' if kind == 'direct' else 'library/placement.h'}",
                  file=sys.stderr)
            failures += 1
        elif have < may:
            print(f"fs_seam_check: {BACKEND}/{rel} has {have} {kind} call(s) but the allow-list "
                  f"says {may}: lower it", file=sys.stderr)
            failures += 1
    return 1 if failures else 0


def self_test() -> int:
    cases = {
        # file: (source, expected kinds)
        "library/a.cpp": (
            '// ::unlink(x) in a comment\n'
            'auto s = "::rename(a, b)";\n'
            'fs.rename(a, b);\n'
            '::unlink(p.c_str());\n'
            'int fd = ::open(p.c_str(), O_RDONLY);\n'
            'int w = ::open(p.c_str(),\n   O_WRONLY | O_CREAT, 0600);\n'
            'std::filesystem::remove_all(p, ec);\n'
            'fs::path q = fs::path("x");\n'
            'std::ofstream out(p);\n'
            'FILE* f = fopen(p, "rb");\n'
            'FILE* g = fopen(p, "w");\n'
            'my.fs_.unlink_later();\n',
            ["rename", "direct", "direct", "direct", "direct", "direct"]),
        "commands/b.cpp": ("fs.rename(a, b);\n", []),
    }
    failed = 0
    for rel, (source, kinds) in cases.items():
        got = [kind for kind, _, _ in find_calls(rel, source)]
        if got != kinds:
            print(f"self-test: {rel}: expected {kinds}, got {got}", file=sys.stderr)
            failed += 1
    with tempfile.TemporaryDirectory() as tmp:
        repo = pathlib.Path(tmp)
        (repo / BACKEND / "library").mkdir(parents=True)
        (repo / BACKEND / "library" / "x.cpp").write_text("::unlink(p);\nfs.rename(a, b);\n")
        outcomes = [
            ({}, 1),
            ({("direct", "library/x.cpp"): (1, "why"), ("rename", "library/x.cpp"): (1, "why")}, 0),
            ({("direct", "library/x.cpp"): (2, "why"), ("rename", "library/x.cpp"): (1, "why")}, 1),
            ({("direct", "library/"): (None, "why"), ("rename", "library/x.cpp"): (1, "why")}, 0),
            ({("direct", "lib/"): (None, "why"), ("rename", "library/x.cpp"): (1, "why")}, 1),
        ]
        for allowed, expected in outcomes:
            with contextlib.redirect_stdout(io.StringIO()), \
                    contextlib.redirect_stderr(io.StringIO()):
                got = check(repo, allowed)
            if got != expected:
                print(f"self-test: allow-list {allowed} should give {expected}", file=sys.stderr)
                failed += 1
    print("self-test " + ("failed" if failed else "passed"))
    return 1 if failed else 0


def main(args) -> int:
    if args[:1] == ["--self-test"]:
        return self_test()
    repo = pathlib.Path(args[0]) if args else pathlib.Path(__file__).resolve().parents[2]
    return check(repo, ALLOWED)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
