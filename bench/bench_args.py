"""What the old-against-new benchmarks share: their command line (two
console tools, and the fixture maker of the newer one's build unless given)
and how they mark a goal."""
import os
import sys


def build_of(cli):
    """The build folder a yarrowdune-cli sits in (build/linux/src/cli/...)."""
    return os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(cli)), "..", ".."))


def clis_and_fixture(args, usage):
    """(old, new), the fixture tool and the remaining arguments; exits with the
    usage when two tools are not given."""
    args = list(args)
    fixture = None
    if "--fixture" in args:
        i = args.index("--fixture")
        fixture = args[i + 1]
        del args[i:i + 2]
    if len(args) < 2 or any(a in ("-h", "--help") for a in args):
        sys.exit(usage)
    old, new = (os.path.abspath(a) for a in args[:2])
    if not fixture:
        # A Windows build's tool (run under wine) has its native build beside it.
        places = [build_of(new), build_of(old), os.path.join(build_of(new), "..", "linux")]
        found = [p for p in (os.path.join(b, "tests", "make-client-fixture") for b in places) if os.path.exists(p)]
        if not found:
            sys.exit("no make-client-fixture beside the tools: give --fixture\n" + usage)
        fixture = os.path.normpath(found[0])
    return (old, new), fixture, args[2:]


def goal(met):
    return "met" if met else "MISSED"
