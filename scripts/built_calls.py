"""What the built objects call: the shared half of scripts/check-opens and
scripts/check-waits.

A source can spell a call in endless ways (a flag in a variable, a helper of
its own, a namespace alias, a macro, a digit separator or a raw string that
fools a reader of the text); the object the compiler made from it names
what it calls whatever the spelling: an undefined symbol.  So the checks
read the objects of a build (`nm -u`), found through the build's
compile_commands.json, and name each object by its source.

A rule is a list of (what, test) pairs: `test` takes the symbol's raw name
(a C function's own name) and its demangled form (a C++ function's), and
says whether the symbol is such a call.  A C name is compared whole, so
that a member function called wait() or open() of one's own, whose symbol
is mangled, is never taken for the C library's.

Each check proves its rules on every run: it compiles its snippets, each a
small source that makes one such call in one of the ways above (or one that
must pass), into objects of their own with the project's compiler and
optimisation, and fails when a rule misses one or takes one it should not.
"""
import concurrent.futures
import json
import os
import pathlib
import re
import shlex
import subprocess
import sys
import tempfile

TOP = pathlib.Path(__file__).resolve().parent.parent

# Test code, simulators, benchmarks and fuzz targets make the files,
# devices and peers a case needs, as tests do; they are no program's code.
NOT_PROGRAM_CODE = ("testsupport/", "sim/", "bench/", "fuzz/", "build")


def c_names(*names):
    """A test matching C functions by their whole names."""
    wanted = frozenset(names)
    return lambda raw, _: raw in wanted


def cxx(pattern):
    """A test matching a demangled C++ name."""
    compiled = re.compile(pattern)
    return lambda raw, demangled: raw.startswith("_Z") and compiled.search(demangled) is not None


def prefix(pattern):
    """A test matching C functions whose names match `pattern` from the start."""
    compiled = re.compile(pattern)
    return lambda raw, _: not raw.startswith("_Z") and compiled.match(raw) is not None


def within(given, test):
    """A test counting `test`'s calls only in an object that also makes one
    of `given`'s: an fwrite() writes a file only where a stream was made
    over one, not into a console or a memory stream."""
    def paired(raw, demangled):
        return test(raw, demangled)
    paired.given = given
    return paired


def undefined_symbols(obj):
    """(raw, demangled) of each symbol an object uses and does not define."""
    out = subprocess.run(["nm", "-u", "--format=posix", str(obj)], capture_output=True, text=True, check=True).stdout
    raw = [line.split()[0].split("@")[0] for line in out.splitlines() if line.strip()]
    mangled = [r for r in raw if r.startswith("_Z")]
    demangled = {}
    if mangled:
        names = subprocess.run(["c++filt"], input="\n".join(mangled), capture_output=True, text=True,
                               check=True).stdout.splitlines()
        demangled = dict(zip(mangled, names))
    return [(r, demangled.get(r, r)) for r in raw]


def findings(obj, rules):
    """(what, symbol) of each call of the rules an object makes."""
    symbols = undefined_symbols(obj)
    found = set()
    for what, test in rules:
        given = getattr(test, "given", None)
        if given is None or any(given(raw, name) for raw, name in symbols):
            found.update((what, name) for raw, name in symbols if test(raw, name))
    return sorted(found)


def objects(build):
    """(source relative to the top, object) of each program source of a build."""
    commands = pathlib.Path(build) / "compile_commands.json"
    if not commands.is_file():
        raise SystemExit(f"{commands}: missing; build first (the check reads the built objects)")
    result, missing = [], []
    for entry in json.loads(commands.read_text()):
        source = pathlib.Path(entry["file"]).resolve()
        try:
            rel = source.relative_to(TOP).as_posix()
        except ValueError:
            continue
        if rel.startswith(NOT_PROGRAM_CODE) or "tests" in source.parts:
            continue
        words = shlex.split(entry["command"]) if "command" in entry else entry["arguments"]
        obj = pathlib.Path(entry["directory"]) / (entry.get("output") or words[words.index("-o") + 1])
        (result if obj.is_file() else missing).append((rel, obj))
    if missing:
        raise SystemExit(f"{missing[0][1]} (and {len(missing) - 1} more): not built; build {build} first "
                         "(the check reads the built objects)")
    return result


def covers(key, rel):
    """Whether an allow-list key (path or folder/, alone or with a kind) names a source."""
    path = key[0] if isinstance(key, tuple) else key
    return rel == path or (path.endswith("/") and rel.startswith(path))


def each(path, kinds, why):
    """Allow-list entries letting one source (or folder/) make several kinds of call."""
    return {(path, kind): why for kind in kinds}


def allowed(rel, what, allow):
    """The key of `allow` (path or folder/ -> why, or (path, what) -> why)
    that lets a source make a call, or None."""
    for key in allow:
        kind = key[1] if isinstance(key, tuple) else None
        if kind in (None, what) and covers(key, rel):
            return key
    return None


def compile_snippet(code, folder, index):
    source = pathlib.Path(folder) / f"snippet{index}.cpp"
    source.write_text(code)
    obj = source.with_suffix(".o")
    cxx_compiler = os.environ.get("CXX", "c++")
    # FreeType's headers live in a folder of their own, as the build finds them.
    done = subprocess.run([cxx_compiler, "-std=c++20", "-O2", "-w", "-I/usr/include/freetype2", "-c", str(source),
                           "-o", str(obj)],
                          capture_output=True, text=True)
    if done.returncode != 0:
        return None, done.stderr
    return obj, ""


def self_test(name, rules, caught, passed):
    """Compiles each snippet and checks the rules against its object: every
    one of `caught` ((what, code)) must be found as that call, none of
    `passed` (code) as any."""
    wrong = []
    with tempfile.TemporaryDirectory(prefix=f"{name}-") as folder:
        cases = [(what, code) for what, code in caught] + [(None, code) for code in passed]
        with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
            built = list(pool.map(lambda i: compile_snippet(cases[i][1], folder, i), range(len(cases))))
        for (what, code), (obj, error) in zip(cases, built):
            shown = " ".join(code.split())[-110:]
            if obj is None:
                wrong.append(f"snippet does not compile: {shown}\n{error}")
                continue
            got = {w for w, _ in findings(obj, rules)}
            if what is not None and what not in got:
                wrong.append(f"not caught as {what}: {shown}")
            elif what is None and got:
                wrong.append(f"taken for {', '.join(sorted(got))}: {shown}")
    for w in wrong:
        print(f"{name}: {w}", file=sys.stderr)
    return not wrong


def run(name, rules, allow, caught, passed, advice, argv, unused=False):
    """The check's main: its self-test, then every program object of the build.
    With `unused`, an entry of `allow` that no built source needs any more
    fails too, so that the list names only what is there."""
    args = [a for a in argv if a != "--self-test"]
    if not self_test(name, rules, caught, passed):
        print(f"{name}: its rules fail their own snippets", file=sys.stderr)
        return 1
    if "--self-test" in argv:
        print(f"{name}: {len(caught)} snippets caught, {len(passed)} passed, as they must")
        return 0
    build = pathlib.Path(args[0]) if args else TOP / "build" / "test"
    faults, used = set(), set()
    with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
        pairs = objects(build)
        for (rel, obj), found in zip(pairs, pool.map(lambda p: findings(p[1], rules), pairs)):
            for what, symbol in found:
                key = allowed(rel, what, allow)
                if key is None:
                    faults.add(f"{rel}: calls {symbol} ({what}); {advice}")
                used.add(key)
    if unused:
        for key in allow:
            if key not in used and any(covers(key, rel) for rel, _ in pairs):
                path, kind = key if isinstance(key, tuple) else (key, "any call")
                faults.add(f"{path}: allowed {kind} in scripts/{name}, but makes none: drop it there")
    for fault in sorted(faults):
        print(fault, file=sys.stderr)
    if faults:
        print(f"{name}: {len(faults)} call(s) outside what is allowed, in {build}", file=sys.stderr)
        return 1
    return 0
