#!/usr/bin/env python3
"""The manual as a repository page shows it: every relative link and picture
of docs/manual.md, README.md and grooves/README.md leads to a file of the
tree (and a #section to a heading there), every groove of grooves/ has its
entry and its picture in the manual, no picture is left of a groove that is
gone, and the README links the manual near its top.

    check_manual.py SOURCE_DIR
"""
import os
import re
import sys

root = sys.argv[1]
faults = []


def slug(heading):
    # The anchor a repository page gives a heading: lower case, punctuation
    # dropped, blanks to hyphens.
    text = re.sub(r"[`*_]", "", heading.strip().lower())
    return re.sub(r"\s", "-", re.sub(r"[^\w\- ]", "", text))


def anchors(path):
    found = set()
    for line in open(path, encoding="utf-8"):
        m = re.match(r"#{1,6}\s+(.*)", line)
        if m:
            found.add(slug(m.group(1)))
    return found


def check_links(md):
    text = open(md, encoding="utf-8").read()
    text = re.sub(r"```.*?```", "", text, flags=re.S)
    for target in re.findall(r"\]\(([^)\s]+)\)", text):
        if re.match(r"[a-z]+:", target):
            continue
        path, _, section = target.partition("#")
        resolved = os.path.normpath(os.path.join(os.path.dirname(md), path)) if path else md
        if not os.path.exists(resolved):
            faults.append("%s: link to %s, which does not exist" % (os.path.relpath(md, root), target))
        elif section and resolved.endswith(".md") and section not in anchors(resolved):
            faults.append("%s: link to %s, a section that does not exist" % (os.path.relpath(md, root), target))


manual = os.path.join(root, "docs", "manual.md")
for md in (manual, os.path.join(root, "README.md"), os.path.join(root, "grooves", "README.md")):
    check_links(md)

text = open(manual, encoding="utf-8").read()
begin, end = "<!-- grooves: begin", "<!-- grooves: end -->"
if begin not in text or end not in text:
    faults.append("docs/manual.md: no groove list markers")
listed = text.split(begin, 1)[-1].split(end, 1)[0]
stems = sorted(f[:-7] for f in os.listdir(os.path.join(root, "grooves")) if f.endswith(".groove"))
for stem in stems:
    source = open(os.path.join(root, "grooves", stem + ".groove"), encoding="utf-8").read()
    name = re.search(r"^name:\s*(.*?)\s*$", source, re.M).group(1)
    description = re.search(r"^description:\s*(.*?)\s*$", source, re.M).group(1)
    entry = re.search(r"^#### %s\n\n(.*?)\n\n!\[[^]]*\]\(manual/grooves/%s\.png\)" % (re.escape(name), re.escape(stem)),
                      listed, re.M | re.S)
    if entry is None:
        faults.append("docs/manual.md: no entry with the picture for %s.groove (run scripts/manual_pictures.sh)" % stem)
    elif not entry.group(1).startswith(description):
        faults.append("docs/manual.md: the entry of %s.groove has another description (run scripts/manual_pictures.sh)"
                      % stem)
pictures = os.path.join(root, "docs", "manual", "grooves")
for png in sorted(os.listdir(pictures)):
    if png[:-4] not in stems:
        faults.append("docs/manual/grooves/%s: no such groove" % png)

readme_top = "".join(open(os.path.join(root, "README.md"), encoding="utf-8").readlines()[:5])
if "(docs/manual.md)" not in readme_top:
    faults.append("README.md: no link to docs/manual.md near the top")

for fault in faults:
    print(fault)
sys.exit(1 if faults else 0)
