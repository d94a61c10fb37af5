#!/usr/bin/python3
"""Checks that the README and the user's guide render as they are written, by a CommonMark renderer (cmark, as
GitHub and most Markdown viewers follow CommonMark): every line written as a heading (starting with '#', outside
fenced code) comes out as a heading of its level, and no line of prose (any other line outside fenced code but an
HTML comment, and text written after a closing fence) lands in a code block or an HTML comment, where a reader would
see it as code, or not at all. A closing fence with text after it closes nothing, and everything below it renders
as code; a comment left open hides everything below it.

Also gives the other tests the guide's recipes as a reader sees them: the code block the renderer makes right after
each <!-- recipe: NAME --> comment.

usage: rendered_markdown.py README.md pavrel-VERSION.zip
       (the project's README, and the user's guide as the release archive carries it: its README.md, version filled in)
"""
import pathlib
import re
import subprocess
import sys
import xml.etree.ElementTree as ElementTree
import zipfile

COMMONMARK = "{http://commonmark.org/xml/1.0}"
FENCE = re.compile(r"\s*(`{3,}|~{3,})(.*)")
RECIPE = re.compile(r"<!-- recipe: ([\w-]+) -->")


def render(text):
    """The document cmark makes of TEXT, each block with the lines it came from."""
    xml = subprocess.run(["cmark", "--to", "xml", "--sourcepos"], input=text.encode(), capture_output=True,
                         check=True).stdout
    return ElementTree.fromstring(xml)


def kind(node):
    return node.tag.removeprefix(COMMONMARK)


def lines_of(node):
    """The first and last line a block came from. (cmark gives an HTML block that ends on its first line as ending on
    the line before: a comment on a line of its own, which holds no prose.)"""
    return tuple(int(position.split(":")[0]) for position in node.get("sourcepos").split("-"))


def as_written(lines):
    """What the author means, line by line: the headings (line number: level) and the lines of prose. A fence opens a
    code block and the next fence of its character closes it; text after that closing fence is prose."""
    headings, prose = {}, []
    fence = None
    for number, line in enumerate(lines, 1):
        marker = FENCE.match(line)
        if fence:
            if marker and marker.group(1)[0] == fence:
                fence = None
                if marker.group(2).strip():
                    prose.append(number)
        elif marker:
            fence = marker.group(1)[0]
        elif line.startswith("#"):
            headings[number] = len(line) - len(line.lstrip("#"))
        elif line.strip() and not line.lstrip().startswith("<!--"):
            prose.append(number)
    return headings, prose


def as_rendered(document):
    """The headings (first line: level), and the lines rendered as code or inside an HTML comment: each line's block,
    as what it is and its first line."""
    headings, hidden = {}, {}
    for node in document.iter():
        if kind(node) == "heading":
            headings[lines_of(node)[0]] = int(node.get("level"))
        elif kind(node) == "code_block" or kind(node) == "html_block" and node.text.startswith("<!--"):
            first, last = lines_of(node)
            shown_as = "code block" if kind(node) == "code_block" else "HTML comment"
            hidden.update((line, (shown_as, first)) for line in range(first, last + 1))
    return headings, hidden


def faults(name, text):
    """How TEXT renders otherwise than it is written, a line each: each heading that is not one, and each run of
    prose that one block hides."""
    lines = text.splitlines()
    written_headings, prose = as_written(lines)
    rendered_headings, hidden = as_rendered(render(text))
    found = []
    for line, level in written_headings.items():
        if rendered_headings.get(line) != level:
            shown = f"a heading of level {rendered_headings[line]}" if line in rendered_headings \
                else f"part of the {hidden[line][0]} from line {hidden[line][1]}" if line in hidden else "no heading"
            found.append(f"{name} line {line}, {lines[line - 1]!r}, is written as a heading of level {level} but"
                         f" renders as {shown}")
    runs = []  # [first, last] prose lines, all in one block
    for previous, line in zip([None] + prose, prose):
        if line in hidden:
            if runs and runs[-1][1] == previous and hidden[previous] == hidden[line]:
                runs[-1][1] = line
            else:
                runs.append([line, line])
    for first, last in runs:
        what = f"line {first}, prose {lines[first - 1]!r}, renders" if first == last \
            else f"lines {first} to {last}, prose from {lines[first - 1]!r} on, render"
        found.append(f"{name} {what} inside the {hidden[first][0]} from line {hidden[first][1]}")
    return found


def recipes(text):
    """The recipes of the guide TEXT by name: the code block rendered right after each <!-- recipe: NAME -->."""
    found = {}
    blocks = list(render(text))
    for block, following in zip(blocks, blocks[1:] + [None]):
        marker = RECIPE.fullmatch((block.text or "").strip()) if kind(block) == "html_block" else None
        if marker:
            if following is None or kind(following) != "code_block":
                raise ValueError(f"the recipe {marker.group(1)} is followed by no code block")
            found[marker.group(1)] = following.text
    return found


def main(readme, archive_path):
    archive_path = pathlib.Path(archive_path)
    with zipfile.ZipFile(archive_path) as archive:
        guide = archive.read(f"{archive_path.name.removesuffix('.zip')}/README.md").decode()
    failures = []
    for name, text in ((readme, pathlib.Path(readme).read_text()), (f"{archive_path.name}'s README.md", guide)):
        headings, prose = as_written(text.splitlines())
        print(f"{name}: {len(headings)} headings and {len(prose)} lines of prose as written")
        failures += faults(name, text)
    for failure in failures:
        print("FAIL:", failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:]))
