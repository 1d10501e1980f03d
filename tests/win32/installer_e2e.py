"""The installer under Wine, as a user meets it: installed silently, Velko run from where it was
installed, a velko: link started through the shell, an upgrade to the next version while Velko
runs, and the uninstaller, with and without the user's data. Every file the build ships is signed
with a throw-away certificate and verified.

The installers are made here by the build's own rule (make_installer.cmake) for this version N
and for N+1, whose application differs from N's only in its version resource. Windows-side
questions (windows, the taskbar, the registry, shortcuts) go to installer_probe.exe. The test
runs in a Wine prefix of its own, copied from the build's, on an X server of its own."""
import argparse
import os
import pathlib
import shutil
import struct
import subprocess
import sys
import tempfile
import time

parser = argparse.ArgumentParser()
parser.add_argument("--make-installer", required=True)
parser.add_argument("--version", required=True)
parser.add_argument("--probe", required=True)
parser.add_argument("--program", required=True, help="the application the build linked")
parser.add_argument("--loader", required=True, help="the web view loader the build ships, signed by its vendor")
parser.add_argument("--packed-loader", help="the loader the test's installers carry (default: --loader)")
parser.add_argument("--signer", required=True, help="the build's signing script")
parser.add_argument("--run-wine", required=True)
parser.add_argument("--prefix-template", required=True, help="the build's Wine prefix, made by run_wine.sh")
args = parser.parse_args()

APP_ID = "app.velko.desktop"
UNINSTALL_KEY = rf"Software\Microsoft\Windows\CurrentVersion\Uninstall\{APP_ID}"
failures = []
checks = 0


def check(condition, what):
    global checks
    checks += 1
    if not condition:
        failures.append(what)
        print("FAILED:", what, flush=True)
    return condition


def next_version(version):
    major, minor, patch = (int(part) for part in version.split("."))
    return f"{major}.{minor}.{patch + 1}"


def with_version(program, version, new_version, out):
    """The program with its version resource saying new_version: the fixed part's numbers and the
    string values, which are UTF-16 and keep their length."""
    data = bytearray(pathlib.Path(program).read_bytes())
    old_text, new_text = (f"{v}\0".encode("utf-16-le") for v in (version, new_version))
    if len(old_text) != len(new_text):
        sys.exit(f"installer_e2e: {new_version} is not as long as {version}")
    fixed = data.find(struct.pack("<I", 0xFEEF04BD))
    if fixed < 0 or data.count(old_text) != 2:
        sys.exit("installer_e2e: the program's version resource is not as expected")
    major, minor, patch = (int(p) for p in new_version.split("."))
    struct.pack_into("<IIII", data, fixed + 8, (major << 16) | minor, patch << 16, (major << 16) | minor, patch << 16)
    data = data.replace(old_text, new_text)
    pathlib.Path(out).write_bytes(bytes(data))


scratch = pathlib.Path(tempfile.mkdtemp(prefix="velko-installer-e2e."))
prefix = scratch / "prefix"
env = dict(os.environ, WINEPREFIX=str(prefix), WINEARCH="win64", WINEDEBUG="-all",
           WINEDLLOVERRIDES="mscoree,mshtml=", LC_ALL="C.UTF-8")
xvfb = None
logs = scratch / "logs"
logs.mkdir()
background = []


def wine(*command, check_status=True, timeout=300):
    """Runs a Windows program to its end; its output goes to a file (a child it leaves running
    must not hold a pipe of ours) and is returned."""
    log = logs / f"wine.{len(list(logs.iterdir()))}.log"
    with open(log, "wb") as out:
        status = subprocess.run(["wine", *map(str, command)], env=env, stdout=out, stderr=subprocess.STDOUT,
                                stdin=subprocess.DEVNULL, timeout=timeout).returncode
    text = log.read_text(errors="replace")
    if check_status and status != 0:
        raise RuntimeError(f"{' '.join(map(str, command))} ended with {status}:\n{text}")
    return status, text


def probe(*question, check_status=True):
    status, text = wine(args.probe, *question, check_status=check_status)
    return text.strip() if status == 0 else None


def unix_path(windows_path):
    out = subprocess.run(["winepath", "-u", windows_path], env=env, capture_output=True, text=True, check=True)
    return pathlib.Path(out.stdout.strip())


def running():
    """The running Velko: (pid, platform window, program path)."""
    answer = probe("running", APP_ID, "60")
    if answer is None:
        return None
    pid, window, image = answer.split(" ", 2)
    return pid, window, image


def window_of(pid):
    visible, x, y, width, height = (int(v) for v in probe("window", pid).split())
    return visible, x, y, width, height


def install(installer, *options):
    status, text = wine(installer, "/S", *options, check_status=False)
    return status


def wait_until(condition, seconds, what):
    """For the uninstaller, which hands its work to a copy of itself and returns at once."""
    give_up = time.monotonic() + seconds
    while not condition():
        if time.monotonic() >= give_up:
            raise RuntimeError(f"timed out waiting for {what}")
        time.sleep(0.2)


try:
    # -- an X server and a Wine prefix of the test's own
    read_end, write_end = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1280x1024x24", "-nolisten", "tcp"],
                            pass_fds=[write_end], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_end)
    with os.fdopen(read_end) as display:
        env["DISPLAY"] = ":" + display.readline().strip()
    # The build's prefix, made once under its lock by run_wine.sh, is copied under the same lock.
    subprocess.run([args.run_wine, args.prefix_template, args.probe, "folder", "LocalAppData"], check=True,
                   stdout=subprocess.DEVNULL)
    subprocess.run(["flock", args.prefix_template + ".lock", "cp", "-a", args.prefix_template, str(prefix)], check=True)

    # -- installers N and N+1, signed with a throw-away certificate
    version = args.version
    upgrade = next_version(version)
    cert, key = scratch / "cert.pem", scratch / "key.pem"
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=Velko test signing",
                    "-addext", "extendedKeyUsage=codeSigning", "-keyout", key, "-out", cert],
                   check=True, capture_output=True)
    installers = {}
    for v in (version, upgrade):
        program = scratch / f"velko-desktop-{v}.exe"
        if v == version:
            shutil.copyfile(args.program, program)
        else:
            with_version(args.program, version, v, program)
        installers[v] = scratch / f"velko-desktop-{v}-setup.exe"
        subprocess.run(["cmake", f"-DVERSION={v}", f"-DOUTPUT={installers[v]}", f"-DFILES={scratch / ('files-' + v)}",
                        f"-DEXECUTABLE={program}", f"-DLOADER={args.packed_loader or args.loader}",
                        f"-DSIGN_CERT={cert}", f"-DSIGN_KEY={key}", "-P", args.make_installer],
                       check=True, stdout=subprocess.DEVNULL)

    def signed_by_us(path):
        out = subprocess.run(["osslsigncode", "verify", "-CAfile", cert, "-in", path], capture_output=True, text=True)
        return out.returncode == 0 and "Signature verification: ok" in out.stdout

    check(signed_by_us(installers[upgrade]), "the installer is signed and verifies")
    files = scratch / f"files-{upgrade}"
    check(signed_by_us(files / "velko-desktop.exe"), "the packed application is signed and verifies")
    # The loader carries its vendor's signature, which signing again would replace.
    vendor_loader = scratch / "WebView2Loader.dll"
    shutil.copyfile(args.loader, vendor_loader)
    subprocess.run([args.signer, cert, key, vendor_loader], check=True, stdout=subprocess.DEVNULL)
    check(vendor_loader.read_bytes() == pathlib.Path(args.loader).read_bytes(),
          "the web view loader keeps its vendor's signature")

    # -- install N
    local = unix_path(probe("folder", "LocalAppData"))
    roaming = unix_path(probe("folder", "RoamingAppData"))
    programs = unix_path(probe("folder", "Programs"))
    install_dir = local / "Programs" / "Velko"
    windows_install_dir = probe("folder", "LocalAppData") + r"\Programs\Velko"
    exe = windows_install_dir + r"\velko-desktop.exe"
    check(install(installers[version]) == 0, f"installer {version} ends with 0")
    check(sorted(p.name for p in install_dir.iterdir()) == ["WebView2Loader.dll", "uninstall.exe", "velko-desktop.exe"],
          f"the installation folder holds the three files: {sorted(p.name for p in install_dir.iterdir())}")
    check(signed_by_us(install_dir / "uninstall.exe"), "the uninstaller it wrote is signed and verifies")
    check(probe("version", exe) == version, f"the installed program is version {version}")
    classes = r"Software\Classes\velko"
    check(probe("reg", "HKCU", classes, "") == "URL:Velko", "the velko: key names the scheme")
    check(probe("reg", "HKCU", classes, "URL Protocol") == "", "the velko: key is marked as a URL protocol")
    command = probe("reg", "HKCU", classes + r"\shell\open\command", "")
    check(command == f'"{exe}" "%1"', f"the velko: command is the installed program with the link: {command}")
    shortcut = probe("shortcut", probe("folder", "Programs") + r"\Velko.lnk")
    check(shortcut is not None and shortcut.splitlines()[0].lower() == exe.lower(),
          f"the start-menu shortcut starts the installed program: {shortcut}")
    check(probe("reg", "HKCU", UNINSTALL_KEY, "DisplayName") == "Velko", "the uninstall entry names Velko")
    check(probe("reg", "HKCU", UNINSTALL_KEY, "DisplayVersion") == version, f"the uninstall entry says {version}")
    check(probe("reg", "HKCU", UNINSTALL_KEY, "UninstallString") == f'"{windows_install_dir}\\uninstall.exe"',
          "the uninstall entry runs the installed uninstaller")

    # -- run N: its window, its tray icon, then hidden to the tray
    background.append(subprocess.Popen(["wine", exe], env=env, stdout=open(logs / "velko-n.log", "wb"),
                                       stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL))
    first = running()
    assert check(first is not None, "the installed Velko runs"), "nothing to upgrade"
    pid, platform_window, image = first
    check(image.lower() == exe.lower(), f"the running Velko is the installed program: {image}")
    check(probe("visible", pid, "60") is not None, "its window is shown")
    check(probe("tray", platform_window) == "present", "its tray icon is in the notification area")
    check(probe("move", pid, "137", "91") is not None, "its window moves")
    probe("close", pid)
    wait_until(lambda: window_of(pid)[0] == 0, 30, "the window to hide to the tray")

    # -- a velko: link through the shell reaches the running Velko, which shows its window.
    # Windows merges HKCU's classes into HKEY_CLASSES_ROOT; Wine 8 does not, so the installer's key is
    # copied to the machine's classes as it is.
    probe("mirror-classes", "velko")
    status, _ = wine("start", "/wait", "velko://x", check_status=False)
    check(status == 0, f"the link's launch hands over and ends with 0 (status {status})")
    check(probe("visible", pid, "30") is not None, "the link brings the running Velko's window back")

    # -- install N+1 over N while N runs
    check(install(installers[upgrade]) == 0, f"installer {upgrade} ends with 0 over a running {version}")
    check(probe("ended", pid, "30") is not None, f"Velko {version} quit")
    check(probe("tray", platform_window) == "absent", f"Velko {version}'s tray icon left with it")
    state = roaming / APP_ID / ".window-state.json"
    check(state.is_file(), f"Velko {version} wrote its window state as it quit")
    check(probe("version", exe) == upgrade, f"the installed program is version {upgrade}")
    check(probe("reg", "HKCU", UNINSTALL_KEY, "DisplayVersion") == upgrade, f"the uninstall entry says {upgrade}")
    second = running()
    check(second is not None and second[0] != pid and second[2].lower() == exe.lower(),
          f"the installer started Velko {upgrade} again: {second}")
    if second:
        probe("visible", second[0], "60")
        geometry = window_of(second[0])
        check(geometry[1:3] == (137, 91), f"Velko {upgrade} shows its window where {version} left it: {geometry}")

    # -- the uninstaller quits Velko and removes everything but the user's data
    (local / APP_ID).mkdir(parents=True, exist_ok=True)  # where the web view keeps its profile
    (local / APP_ID / "profile").write_text("kept")
    wine(install_dir / "uninstall.exe", "/S")
    wait_until(lambda: not install_dir.exists(), 60, "the uninstaller to remove the installation")
    if second:
        check(probe("ended", second[0], "30") is not None, "the uninstaller quit the running Velko")
        check(probe("tray", second[1]) == "absent", "its tray icon left with it")
    check(probe("reg", "HKCU", classes, "", check_status=False) is None, "the velko: key is gone")
    check(probe("reg", "HKCU", UNINSTALL_KEY, "DisplayName", check_status=False) is None, "the uninstall entry is gone")
    check(not (programs / "Velko.lnk").exists(), "the shortcut is gone")
    check(state.is_file() and (local / APP_ID / "profile").is_file(), "the user's data stays")

    # -- asked to, it removes the user's data too
    check(install(installers[upgrade]) == 0, "installed again")
    wine(install_dir / "uninstall.exe", "/S", "/REMOVEDATA")
    # The data go last, after the installation folder.
    wait_until(lambda: not (roaming / APP_ID).exists() and not (local / APP_ID).exists(), 60,
               "/REMOVEDATA to remove the user's data")
    check(not install_dir.exists(), "the installation is gone with the data")
except Exception as error:  # noqa: BLE001 - reported as a failure with its cause
    failures.append(f"{type(error).__name__}: {error}")
    print("FAILED:", failures[-1], flush=True)
finally:
    subprocess.run(["wineserver", "-k"], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    for process in background:
        try:
            process.wait(timeout=30)
        except subprocess.TimeoutExpired:
            process.kill()
    if xvfb:
        xvfb.terminate()
        xvfb.wait()
    if failures:
        for log in sorted(logs.iterdir()):
            text = log.read_text(errors="replace").strip()
            if text:
                print(f"--- {log.name}\n{text[-3000:]}")
    shutil.rmtree(scratch, ignore_errors=True)

print(f"installer_e2e: {checks} checks")
print(f"{0 if failures else 1} passed, {1 if failures else 0} failed")
sys.exit(1 if failures else 0)
