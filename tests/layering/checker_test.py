"""The layering checker finds each kind of crossing, with its file and line, and passes clean code."""
import pathlib
import subprocess
import sys
import tempfile

checker = sys.argv[1]
tree = {
    "shell/core/app.cpp": '#include <string>\n#include <gtk/gtk.h>\n#include "shell/core/app.h"\n',
    "shell/url/url.cpp": '#include "shell/url/url.h"\n\n#include "shell/bridge/bridge.h"\n',
    "shell/facilities/opener.cpp": '#include "src/manifest/manifest.h"\n',
    "shell/bridge/scripts/core.js": "// for velko only\n",
    "src/run.cpp": '#include "shell/core/app.h"\n#include "shell/platform/gtk/window.h"\n',
    "src/navigation.cpp": "#include <webkit2/webkit2.h>\n",
    "shell/platform/gtk/window.cpp": '#include <gtk/gtk.h>\n#include "shell/platform/platform.h"\n',
    "shell/platform/headless/headless.cpp": '#include "shell/platform/headless/headless.h"\n',
    "shell/platform/win32/window.cpp": '#include <windows.h>\n#include "WebView2.h"\n#include "shell/platform/gtk/tray.h"\n',
    "shell/core/worker_pool.cpp": '#include <Windows.h>\n',
    "src/main.cpp": '#include "WebView2.h"\n',
    # Two folders that each include the other, which no layer rule forbids.
    "shell/platform/gtk/tray.cpp": '#include <unistd.h>\n#include "shell/platform/gtk/extension/protocol.h"\n',
    "shell/platform/gtk/extension/web_extension.cpp": '#include "shell/platform/gtk/tray.h"\n',
    "shell/os/posix.cpp": '#include <sys/random.h>\n#include "shell/base/result.h"\n',
    "shell/facilities/window_state.cpp": '#include <string>\n#include <sys/stat.h>\n',
}
expected = [
    "shell/bridge/scripts/core.js:1: the shell names the application",
    "shell/core/app.cpp:2: <gtk/gtk.h> is for shell/platform/gtk/ only",
    'shell/facilities/opener.cpp:1: shell/facilities/ may not include "src/manifest/manifest.h"',
    "src/navigation.cpp:1: <webkit2/webkit2.h> is for shell/platform/gtk/ only",
    'src/run.cpp:2: src/ may not include "shell/platform/gtk/window.h"',
    'shell/url/url.cpp:3: shell/url/ may not include "shell/bridge/bridge.h"',
    "shell/core/worker_pool.cpp:1: <Windows.h> is for shell/platform/win32/ and the Windows files of shell/os/ only",
    'src/main.cpp:1: "WebView2.h" is for shell/platform/win32/ and the Windows files of shell/os/ only',
    'shell/platform/win32/window.cpp:3: shell/platform/win32/ may not include "shell/platform/gtk/tray.h"',
    "shell/facilities/window_state.cpp:2: <sys/stat.h> is for shell/os/ and the backends only",
    "include cycle between folders: shell/platform/gtk -> shell/platform/gtk/extension -> shell/platform/gtk",
]
failures = []
with tempfile.TemporaryDirectory() as root:
    for name, text in tree.items():
        path = pathlib.Path(root, name)
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(text)
    run = subprocess.run([sys.executable, checker, root], capture_output=True, text=True)
    lines = [line for line in run.stdout.splitlines() if not line.startswith(" ")]  # a cycle's steps are indented
    if run.returncode != 1:
        failures.append(f"exit status {run.returncode}, expected 1")
    for want in expected:
        if not any(line.startswith(want) for line in lines):
            failures.append(f"missing: {want}")
    if len(lines) != len(expected) + 1:
        failures.append(f"{len(lines) - 1} crossings reported, expected {len(expected)}:\n" + run.stdout)
    for name in ("shell/core/app.cpp", "src/run.cpp"):
        pathlib.Path(root, name).write_text('#include "shell/core/app.h"\n')
    pathlib.Path(root, "shell/platform/win32/window.cpp").write_text('#include <windows.h>\n#include "WebView2.h"\n')
    for name in ("shell/url/url.cpp", "shell/facilities/opener.cpp", "src/navigation.cpp",
                 "shell/bridge/scripts/core.js", "shell/core/worker_pool.cpp", "src/main.cpp",
                 "shell/platform/gtk/extension/web_extension.cpp", "shell/facilities/window_state.cpp"):
        pathlib.Path(root, name).unlink()
    clean = subprocess.run([sys.executable, checker, root], capture_output=True, text=True)
    if clean.returncode != 0:
        failures.append("a clean tree failed:\n" + clean.stdout)
for failure in failures:
    print(failure)
sys.exit(1 if failures else 0)
