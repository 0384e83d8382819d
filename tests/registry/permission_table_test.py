"""The table of docs/permissions.md against examples/registry/announcers.conf:
every user of the file with exactly the subjects it may publish and subscribe
to, and every variable the file reads named in the variable table.

    permission_table_test.py CONF PAGE
"""
import re
import sys


def granted(conf):
    """Each user's publish and subscribe subjects, as the file grants them."""
    users = {}
    for block in re.findall(r"\{\s*user:.*?\}\s*\}", conf, re.S):
        name = re.search(r"user:\s*(\S+)", block).group(1)
        lists = {kind: set(re.findall(r'"([^"]+)"', re.search(kind + r":\s*\[(.*?)\]", block, re.S).group(1)))
                 for kind in ("publish", "subscribe")}
        users[name] = (lists["publish"], lists["subscribe"])
    return users


def tabled(page):
    """Each user's subjects as the page's table of users lists them; "the
    same and" adds to the row above."""
    users = {}
    previous = (set(), set())
    for row in re.findall(r"^\| `([^`]+)` \| (.*) \| (.*) \| .* \|$", page, re.M):
        name, publish, subscribe = row
        cells = []
        for cell, above in zip((publish, subscribe), previous):
            subjects = set(re.findall(r"`([^`]+)`", cell))
            cells.append(subjects | above if cell.startswith("the same and") else subjects)
        users[name] = previous = tuple(cells)
    return users


def main():
    conf = open(sys.argv[1], encoding="utf-8").read()
    page = open(sys.argv[2], encoding="utf-8").read()
    faults = []
    in_file, on_page = granted(conf), tabled(page)
    if not in_file:
        faults.append("the file holds no user")
    for name, (publish, subscribe) in in_file.items():
        if name not in on_page:
            faults.append(f"the user {name} is not in the table")
            continue
        for kind, want, have in (("publishes", publish, on_page[name][0]),
                                 ("subscribes", subscribe, on_page[name][1])):
            if want != have:
                faults.append(f"{name} {kind}: the file grants {sorted(want)}, the table lists {sorted(have)}")
    faults += [f"the table lists {name}, which the file does not have" for name in on_page.keys() - in_file.keys()]
    # A variable stands as a value of its own: "password: $APP_PASSWORD".
    variables = set(re.findall(r"^\s*\w+:\s*\$([A-Z_]+)\s*$", conf, re.M))
    listed = set(re.findall(r"^\| `([A-Z_]+)` \|", page, re.M))
    faults += [f"the variable {name} is not in the table" for name in sorted(variables - listed)]
    for fault in faults:
        print("permission_table_test: " + fault, file=sys.stderr)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
