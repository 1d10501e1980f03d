"""The installer that the build makes holds the files of an installation: the application, marked as
installed by it, and the web view's loader beside it."""
import argparse
import pathlib
import subprocess
import sys

parser = argparse.ArgumentParser()
for name in ("seven-zip", "installer", "program", "loader"):
    parser.add_argument("--" + name, required=True)
args = parser.parse_args()
installer = pathlib.Path(args.installer)
if not installer.is_file():
    sys.exit(f"installer: {installer} was not built")

listing = subprocess.run([args.seven_zip, "l", "-slt", str(installer)], capture_output=True, text=True)
if listing.returncode != 0:
    print(listing.stdout, listing.stderr)
    sys.exit("installer: 7z cannot list the installer")
failures = []
paths = sorted(line[len("Path = "):] for line in listing.stdout.splitlines()
               if line.startswith("Path = ") and not line.startswith("Path = $PLUGINSDIR") and line[7:] != str(installer))
expected = ["WebView2Loader.dll", "uninstall.exe", "velko-desktop.exe"]
if paths != expected:
    failures.append(f"files {paths}, expected {expected}")
sizes = {}
block = {}
for line in listing.stdout.splitlines() + [""]:
    if not line:
        if "Path" in block and "Size" in block and block["Size"]:
            sizes[block["Path"]] = int(block["Size"])
        block = {}
    elif " = " in line:
        key, value = line.split(" = ", 1)
        block[key] = value
for name, source in (("velko-desktop.exe", args.program), ("WebView2Loader.dll", args.loader)):
    if sizes.get(name) != pathlib.Path(source).stat().st_size:
        failures.append(f"{name} is {sizes.get(name)} bytes, its source {pathlib.Path(source).stat().st_size}")
packed = subprocess.run([args.seven_zip, "e", "-so", str(installer), "velko-desktop.exe"], capture_output=True)
if b"#shell-bundle-type:nsis...." not in packed.stdout:
    failures.append("the packed application does not carry the installer marker \"nsis\"")
if "SubType = NSIS-3 Unicode" not in listing.stdout:
    failures.append("not a Unicode NSIS 3 installer")

for failure in failures:
    print("installer:", failure)
print(f"{1 if not failures else 0} passed, {1 if failures else 0} failed")
sys.exit(1 if failures else 0)
