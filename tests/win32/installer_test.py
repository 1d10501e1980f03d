"""The installer script builds with makensis, and its archive holds the files of an installation."""
import argparse
import pathlib
import shutil
import subprocess
import sys

parser = argparse.ArgumentParser()
for name in ("makensis", "seven-zip", "strip", "script", "program", "loader", "icon", "version", "work"):
    parser.add_argument("--" + name, required=True)
args = parser.parse_args()

work = pathlib.Path(args.work)
shutil.rmtree(work, ignore_errors=True)
work.mkdir(parents=True)
installer = work / f"velko-desktop-{args.version}-setup.exe"
# The stand-in without its debugging information, as a release build would be: smaller to pack.
program = work / "program.exe"
subprocess.run([args.strip, "-o", str(program), args.program], check=True)
args.program = str(program)
built = subprocess.run([args.makensis, "-V2", f"-DVERSION={args.version}", f"-DEXECUTABLE={args.program}",
                        f"-DLOADER={args.loader}", f"-DICON={args.icon}", f"-DOUTPUT={installer}", args.script],
                       capture_output=True, text=True)
if built.returncode != 0 or not installer.is_file():
    print(built.stdout, built.stderr)
    sys.exit("installer: makensis failed")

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
if "SubType = NSIS-3 Unicode" not in listing.stdout:
    failures.append("not a Unicode NSIS 3 installer")

for failure in failures:
    print("installer:", failure)
print(f"{1 if not failures else 0} passed, {1 if failures else 0} failed")
sys.exit(1 if failures else 0)
