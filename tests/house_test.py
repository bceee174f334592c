#!/usr/bin/env python3
"""Each layer of the source tree uses only the layers below it.

Reads the build files: which folder defines each target, which targets each one links, and which
source folders it names directly (sources or include paths), then checks every use against the
floors below. Includes resolve through the linked targets, so a header of a layer above cannot
be reached without one of the uses this test sees.
"""
import pathlib
import re
import sys

ROOT = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else ".").resolve()

# What each folder may use besides itself, from the bottom up.
BELOW = {
    "common": set(),
    "thermbench": set(),  # only its two floors' folders
    "firmware": {"common"},
    "bridgelink": {"common", "firmware"},
    "hostscope": {"common"},
    "simboard": {"common", "firmware", "bridgelink"},
    "thermbench/sensor": {"common", "bridgelink"},
    "thermbench/ui": {"common", "bridgelink", "thermbench/sensor"},
    "tools": {"common", "firmware", "bridgelink", "hostscope", "thermbench/sensor"},
    # The Python module prints readings the way thermctl does, from thermctl's formats.
    "python": {"common", "bridgelink", "thermbench/sensor", "tools/thermctl"},
}
# The folders of the layers; tests, benchmarks and build trees may use anything.
ROOTS = sorted({layer.split("/")[0] for layer in BELOW})


def layer_of(path: pathlib.Path) -> str | None:
    rel = path.relative_to(ROOT).as_posix()
    for layer in sorted(BELOW, key=len, reverse=True):
        if rel == layer or rel.startswith(layer + "/"):
            return layer
    return None


def allowed(user: str, used: str, used_path: str) -> bool:
    if used == user or used in BELOW[user]:
        return True
    # A finer grant, such as one tool's folder.
    return any(used_path == grant or used_path.startswith(grant + "/") for grant in BELOW[user])


def commands(text: str, name: str):
    """The argument lists of every call of a CMake command."""
    text = re.sub(r"#[^\n]*", "", text)
    for match in re.finditer(rf"\b{name}\s*\(", text):
        depth, start = 1, match.end()
        i = start
        while depth and i < len(text):
            depth += {"(": 1, ")": -1}.get(text[i], 0)
            i += 1
        yield text[start : i - 1].split()


def main() -> int:
    build_files = [
        p
        for root in ROOTS
        for p in list((ROOT / root).rglob("CMakeLists.txt")) + list((ROOT / root).rglob("*.cmake"))
    ]
    defined: dict[str, pathlib.Path] = {}
    for path in build_files:
        text = path.read_text()
        for command in ("add_library", "add_executable", "pybind11_add_module"):
            for args in commands(text, command):
                if args and "IMPORTED" not in args:
                    defined[args[0]] = path.parent

    problems = []
    for path in build_files:
        user = layer_of(path.parent)
        if user is None:
            problems.append(f"{path.relative_to(ROOT)}: a folder outside the known layers")
            continue
        text = path.read_text()
        for args in commands(text, "target_link_libraries"):
            for token in args[1:]:
                if token in defined:
                    used_path = defined[token].relative_to(ROOT).as_posix()
                    used = layer_of(defined[token])
                    if used and not allowed(user, used, used_path):
                        problems.append(
                            f"{path.relative_to(ROOT)}: {args[0]} links {token} ({used_path})"
                        )
        for named in re.findall(r"\$\{PROJECT_SOURCE_DIR\}/([\w/.-]+)", text):
            target = ROOT / named
            used = layer_of(target) if target.exists() else None
            if used and not allowed(user, used, named):
                problems.append(f"{path.relative_to(ROOT)}: names {named}")

    # Sources that spell a folder of another layer in an include.
    for source in (p for root in ROOTS for p in (ROOT / root).rglob("*")):
        if source.suffix not in (".c", ".cpp", ".h"):
            continue
        user = layer_of(source.parent)
        if user is None:
            continue
        for included in re.findall(r'#include\s+[<"]([\w/.-]+)[>"]', source.read_text(errors="replace")):
            head = included.split("/")[0]
            if "/" in included and head in ("simboard", "thermbench", "tools", "python", "hostscope"):
                used = layer_of(ROOT / head) or head
                if not allowed(user, used, head):
                    problems.append(f"{source.relative_to(ROOT)}: includes {included}")

    for problem in problems:
        print(f"house_test: {problem}", file=sys.stderr)
    print(f"house_test: {len(defined)} targets, {len(problems)} uses of a layer above")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
