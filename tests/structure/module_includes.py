#!/usr/bin/env python3
"""Each module of src/ includes only its own headers and those of the modules
cmake/modules.cmake declares it depends on: the build puts all of src/ on every
module's include path, so this is what holds the declared graph."""
import os
import re
import sys

root = sys.argv[1]
declared = open(os.path.join(root, "cmake", "modules.cmake"), encoding="utf-8").read()
modules = re.search(r"set\(QUORVIX_MODULES ([^)]*)\)", declared).group(1).split()
deps = {m: set(re.search(r"set\(QUORVIX_MODULE_%s_DEPS([^)]*)\)" % m, declared).group(1).split()) for m in modules}

include = re.compile(r'^\s*#\s*include\s+"([^/"]+)/[^"]+"', re.MULTILINE)
checked, wrong = 0, []
for module in modules:
    allowed = {module} | (deps[module] & set(modules))
    folder = os.path.join(root, "src", module)
    for name in sorted(os.listdir(folder)):
        if not name.endswith((".h", ".cpp")):
            continue
        text = open(os.path.join(folder, name), encoding="utf-8").read()
        for used in include.findall(text):
            checked += 1
            if used not in allowed:
                wrong.append(f"src/{module}/{name} includes {used}/, which {module} does not declare")
if wrong:
    print("includes outside the module graph of cmake/modules.cmake:\n  " + "\n  ".join(wrong))
    sys.exit(1)
if checked < 100:
    print(f"only {checked} module includes found: the pattern no longer reads the sources")
    sys.exit(1)
print(f"{checked} module includes follow cmake/modules.cmake")
