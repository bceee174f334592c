"""The README and the guides in docs/: every relative link and picture names a file of the tree
(and a heading of it, for a #fragment), and the README links every guide.

Usage: links_check.py SOURCE_DIR
"""
import re
import sys
from pathlib import Path

LINK = re.compile(r"!?\[[^\]]*\]\(([^)\s]+)\)")


def anchors(page: Path) -> set[str]:
    """The fragments a Markdown renderer gives the headings of a page."""
    found = set()
    for line in page.read_text(encoding="utf-8").splitlines():
        if line.startswith("#"):
            title = line.lstrip("#").strip().lower()
            title = re.sub(r"[^\w\- ]", "", title)
            found.add(title.replace(" ", "-"))
    return found


def main() -> int:
    source = Path(sys.argv[1]).resolve()
    pages = [source / "README.md", *sorted((source / "docs").glob("*.md"))]
    faults = []
    readme_targets = set()
    for page in pages:
        text = re.sub(r"```.*?```", "", page.read_text(encoding="utf-8"), flags=re.S)
        for target in LINK.findall(text):
            if re.match(r"[a-z]+:", target):
                continue
            path, _, fragment = target.partition("#")
            resolved = (page.parent / path).resolve() if path else page
            where = f"{page.relative_to(source)}: {target}"
            if not resolved.is_file():
                faults.append(f"{where}: no such file")
            elif fragment and fragment not in anchors(resolved):
                faults.append(f"{where}: no heading #{fragment}")
            if page.name == "README.md":
                readme_targets.add(resolved)
    for guide in pages[1:]:
        if guide not in readme_targets:
            faults.append(f"README.md does not link {guide.relative_to(source)}")
    for fault in faults:
        print(f"links_check: {fault}", file=sys.stderr)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
