#!/usr/bin/env python3
"""The console tool's help against itself and the README: the README's
synopsis is exactly the usage lines `--help` prints; each command's help
repeats its lines of them, lists every option they name with what happens
without it, and gives an example of that command.

usage: help_test.py CLI README
"""
import re
import subprocess
import sys

cli, readme = sys.argv[1], sys.argv[2]
failures = []


def check(cond, what):
    if not cond:
        failures.append(what)
        print("FAILED:", what)


def run(*args):
    r = subprocess.run([cli, *args], capture_output=True, text=True, timeout=60)
    check(r.returncode == 0 and not r.stderr, f"{' '.join(args)}: exit {r.returncode}, {r.stderr!r}")
    return r.stdout


def usage_lines(text):
    """The lines after "usage:" up to the first empty one, unindented."""
    lines = text.split("\n")
    check(lines[0] == "usage:", f"the help starts with usage: {text[:200]!r}")
    out = []
    for line in lines[1:]:
        if not line:
            break
        out.append(line[2:])
    return out


def sections(text):
    """Each "Title:" block of the help, as its lines."""
    found, title = {}, None
    for line in text.split("\n"):
        if re.fullmatch(r"[A-Z][a-z]+:", line):
            title = line[:-1]
            found[title] = []
        elif title and line:
            found[title].append(line)
        elif not line:
            title = None
    return found


def entries(lines):
    """"  --name ARG    text" entries, continuation lines joined."""
    out = []
    for line in lines:
        m = re.match(r"  (\S.*?)(?:  +(\S.*))?$", line)
        if m and not line.startswith("   "):
            out.append([m.group(1), m.group(2) or ""])
        elif out:
            out[-1][1] = (out[-1][1] + " " + line.strip()).strip()
    return out


with open(readme, encoding="utf-8") as f:
    text = f.read()
block = text.split("\n## The console tool\n\n", 1)[1].split("\n\n", 1)[0]
synopsis = [line[4:] for line in block.split("\n")]
check(all(line.startswith("    ") for line in block.split("\n")), "the README's synopsis is one indented block")

tool = run("--help")
usage = usage_lines(tool)
check(usage == synopsis, "the README's synopsis is the tool's usage:\n  README: " + "\n          ".join(synopsis) +
      "\n  tool:   " + "\n          ".join(usage))

commands = []
for line in usage:
    m = re.match(r"yarrowdune-cli ([a-z]+) ", line)
    if m and m.group(1) not in commands:
        commands.append(m.group(1))
listed = [name for name, _ in entries(sections(tool).get("Commands", []))]
check(all(c in listed for c in commands), f"--help lists every command with a sentence: {listed}")

for command in commands:
    for flag in ("--help", "-h"):
        own = run(command, flag)
        lines = usage_lines(own)
        mine = [line for line in usage if line.startswith(f"yarrowdune-cli {command} ")]
        check(lines and lines[0] in mine and all(line in usage for line in lines),
              f"{command} {flag}: its usage lines are those of --help: {lines}")
    found = sections(own)
    options = {name.split(" ")[0].rstrip(","): what for name, what in entries(found.get("Options", []))}
    named = sorted(set(re.findall(r"--[a-z][a-z-]*", "\n".join(lines))))
    for option in named:
        what = options.get(option)
        check(what is not None, f"{command} --help describes {option}")
        if what is not None:
            check(re.search(r"\((required|default: ).*\)$", what), f"{command} {option}: its default: {what!r}")
    check(set(options) - {"--help"} <= set(named), f"{command} --help describes only its options: {sorted(options)}")
    examples = found.get("Example", []) + found.get("Examples", [])
    check(examples and examples[0].startswith(f"  yarrowdune-cli {command} "), f"{command} --help: an example")

print("help:", "passed" if not failures else f"{len(failures)} failed")
sys.exit(1 if failures else 0)
