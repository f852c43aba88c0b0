#!/usr/bin/env python3
"""Checks the HTML files of a build directory; used by the end-to-end build tests.

  check_html.py tree [--tidy] FILE...   every file parses into a closed tree: each end tag closes
                                        the open element, nothing stays open, no stray end tags;
                                        with --tidy, no directive attribute (qm-*, data-qm-*) and
                                        no unrendered ${ ... } expression is left
  check_html.py links ROOT              every internal href/src of a, link, script and img (and the
                                        URL of a refresh meta element) of every .html file below
                                        ROOT names a file below ROOT; a directory stands for its
                                        index.html

Prints one line per problem as "FILE:LINE: message" and exits with 1 when there is any.
"""

import html.parser
import os
import posixpath
import sys
import urllib.parse

VOID = {
    "area", "base", "br", "col", "embed", "hr", "img", "input", "link", "meta", "source", "track",
    "wbr",
}

LINK_ATTRIBUTES = {"a": "href", "link": "href", "script": "src", "img": "src"}


class TreeChecker(html.parser.HTMLParser):
    def __init__(self, name, tidy):
        super().__init__(convert_charrefs=True)
        self.name = name
        self.tidy = tidy
        self.stack = []
        self.problems = []

    def problem(self, message):
        self.problems.append(f"{self.name}:{self.getpos()[0]}: {message}")

    def check_attributes(self, tag, attrs):
        seen = set()
        for key, value in attrs:
            if key in seen:
                self.problem(f"<{tag}> repeats the attribute {key}")
            seen.add(key)
            if self.tidy and (key.startswith("qm-") or key.startswith("data-qm-")):
                self.problem(f"<{tag}> keeps the directive attribute {key}")
            if self.tidy and value and "${" in value:
                self.problem(f"<{tag}> {key} holds an unrendered expression: {value!r}")

    def handle_starttag(self, tag, attrs):
        self.check_attributes(tag, attrs)
        if tag not in VOID:
            self.stack.append((tag, self.getpos()[0]))

    def handle_startendtag(self, tag, attrs):
        self.check_attributes(tag, attrs)

    def handle_endtag(self, tag):
        if tag in VOID:
            self.problem(f"end tag of the void element {tag}")
            return
        if not any(t == tag for t, _ in self.stack):
            self.problem(f"stray end tag </{tag}>")
            return
        open_tag, line = self.stack[-1]
        if open_tag != tag:
            self.problem(f"</{tag}> closes <{open_tag}> opened on line {line}")
        while self.stack.pop()[0] != tag:
            pass

    def handle_data(self, data):
        in_code = self.stack and self.stack[-1][0] in ("script", "style")
        if self.tidy and "${" in data and not in_code:
            self.problem(f"unrendered expression in text: {data.strip()[:60]!r}")

    def finish(self):
        self.close()
        for tag, line in self.stack:
            self.problems.append(f"{self.name}:{line}: <{tag}> is never closed")


class LinkCollector(html.parser.HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.links = []

    def handle_starttag(self, tag, attrs):
        values = dict(attrs)
        attribute = LINK_ATTRIBUTES.get(tag)
        if attribute and values.get(attribute) is not None:
            self.links.append((self.getpos()[0], values[attribute]))
        if tag == "meta" and (values.get("http-equiv") or "").lower() == "refresh":
            content = values.get("content") or ""
            _, _, target = content.partition("url=")
            if target:
                self.links.append((self.getpos()[0], target.strip()))

    handle_startendtag = handle_starttag


def check_tree(files, tidy):
    problems = []
    for name in files:
        with open(name, encoding="utf-8") as f:
            text = f.read()
        checker = TreeChecker(name, tidy)
        checker.feed(text)
        checker.finish()
        problems += checker.problems
    return problems


def is_internal(ref):
    if not ref or ref.startswith("#") or ref.startswith("//"):
        return False
    return urllib.parse.urlsplit(ref).scheme == ""


def check_links(root):
    problems = []
    for directory, _, names in os.walk(root):
        for name in sorted(names):
            if not name.endswith(".html"):
                continue
            path = os.path.join(directory, name)
            url_path = "/" + os.path.relpath(path, root).replace(os.sep, "/")
            collector = LinkCollector()
            with open(path, encoding="utf-8") as f:
                collector.feed(f.read())
            collector.close()
            for line, ref in collector.links:
                if not is_internal(ref):
                    continue
                target = urllib.parse.urlsplit(urllib.parse.urljoin(url_path, ref)).path
                slash = "/" if target.endswith("/") else ""
                target = urllib.parse.unquote(posixpath.normpath(target) + slash)
                local = os.path.join(root, target.lstrip("/"))
                if os.path.isdir(local):
                    local = os.path.join(local, "index.html")
                if not os.path.isfile(local):
                    problems.append(
                        f"{path}:{line}: {ref!r} resolves to {target}, which is not in the build")
    return problems


def main(argv):
    if len(argv) >= 2 and argv[0] == "tree":
        tidy = "--tidy" in argv[1:]
        problems = check_tree([a for a in argv[1:] if a != "--tidy"], tidy)
    elif len(argv) == 2 and argv[0] == "links":
        problems = check_links(argv[1])
    else:
        print(__doc__, file=sys.stderr)
        return 2
    for p in problems:
        print(p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
