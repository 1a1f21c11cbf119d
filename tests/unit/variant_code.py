#!/usr/bin/env python3
"""The vector variants' machine code, read back from the shared library.

    variant_code.py LIBRARY

Every function that an avx2 or avx512 entry (Variants<F>::avx2 and ::avx512,
the reconstruction's roads in x86::avx2:: and x86::avx512::) reaches by
direct calls within the library must

  - not call libgcc's bit helpers (__popcountdi2, __clzdi2, ...): a helper
    in their place means code built for plain x86-64 runs inside the
    variant (popcount by table, lzcnt by bsr);
  - not be an out-of-line hot reader of the fast walk (vorlix::fast::*
    other than the cold ones listed below, or the walk itself): those are
    meant to be inlined, and a copy left out of line is built for plain
    x86-64 and shared by every variant.

Exit status 0 when both hold, 1 with the offenders listed, 77 (skipped)
where objdump is missing or the library is not x86-64 code.
"""
import re
import shutil
import subprocess
import sys

SKIPPED = 77

# libgcc's generic bit helpers, which a variant with the instructions never needs.
GENERIC = re.compile(r"^__(popcount|clz|ctz|ffs|parity)[sdt]i2\b")
# The fast readers' namespace: every function in it belongs inlined in its
# walk but these, which are cold on purpose.
HOT = re.compile(r"^(bool |void |unsigned int |unsigned long )?vorlix::(fast::|walk<|ksplit_body<|second_ext<|nocomp_body<)")
COLD = re.compile(r"vorlix::fast::BitBuffer<[^>]*>::load_near_end\(")
ENTRY = re.compile(r"::(avx2|avx512)(\(|::)")

HEADER = re.compile(r"^([0-9a-f]+) <(.*)>:$")
CALL = re.compile(r"\s(?:call|jmp)\s+([0-9a-f]+) <([^>+]*(?:<[^>]*>[^>+]*)*)")


def main():
    if len(sys.argv) != 2:
        print("usage: variant_code.py LIBRARY", file=sys.stderr)
        return 2
    lib = sys.argv[1]
    objdump = shutil.which("objdump")
    if not objdump:
        print("objdump not found: not checked")
        return SKIPPED
    head = subprocess.run([objdump, "-f", lib], capture_output=True, text=True)
    if head.returncode != 0 or "x86-64" not in head.stdout:
        print(f"{lib}: not x86-64 code (or objdump cannot read it): not checked")
        return SKIPPED
    text = subprocess.run([objdump, "-d", "-C", "--no-show-raw-insn", lib], capture_output=True, text=True,
                          check=True).stdout

    names = {}     # address -> function
    calls = {}     # function -> set of (address, name) it calls or jumps to outside itself
    current = None
    for line in text.splitlines():
        m = HEADER.match(line)
        if m:
            current = m.group(2)
            names[int(m.group(1), 16)] = current
            calls.setdefault(current, set())
            continue
        if current is None:
            continue
        c = CALL.search(line)
        if c:
            target = c.group(2)
            if target != current and not target.startswith(current + "+"):
                calls[current].add((int(c.group(1), 16), target))

    entries = [f for f in calls if ENTRY.search(f)]
    if not entries:
        print(f"{lib}: no avx2 or avx512 entries found")
        return 1
    faults = []
    for entry in entries:
        seen, todo = {entry}, [entry]
        while todo:
            f = todo.pop()
            for address, target in sorted(calls.get(f, ())):
                base = target.split("@")[0]
                if GENERIC.match(base):
                    faults.append(f"{entry}\n    reaches {f}\n    which calls {target}")
                    continue
                callee = names.get(address)
                if callee is None or callee in seen:
                    continue
                seen.add(callee)
                if HOT.match(callee) and not COLD.search(callee):
                    faults.append(f"{entry}\n    calls an out-of-line hot reader: {callee}")
                todo.append(callee)
    print(f"{len(entries)} variant entries checked")
    if faults:
        print("\n".join(sorted(set(faults))))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
