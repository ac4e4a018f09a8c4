"""What bench/compare and bench/end_to_end share: commands that say why they failed, the Debian
packages both need, our build configured for timing, the core to pin to, and ImageMagick's own
convert."""
import os
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

# Peers' Debian packages. Debian has no python3-pyvips, so libvips is driven through its C API.
PEER_PACKAGES = ["python3-pil", "python3-opencv", "libvips-dev", "libvips-tools", "imagemagick"]
BUILD_PACKAGES = ["cmake", "ninja-build", "g++", "pkg-config", "libbenchmark-dev", "libpng-dev",
                  "libjpeg62-turbo-dev"]

# Debian's own interpreter, which the python3-pil and python3-opencv packages install into.
DEBIAN_PYTHON = "/usr/bin/python3"


def run(command, env=None):
    """The command's standard output; on failure, its standard error is shown before stopping."""
    try:
        return subprocess.run(command, check=True, text=True, capture_output=True,
                              env=dict(os.environ, **(env or {}))).stdout
    except subprocess.CalledProcessError as failure:
        sys.stderr.write(f"failed ({failure.returncode}): {' '.join(command)}\n{failure.stdout}{failure.stderr}")
        raise


def install_missing(packages=PEER_PACKAGES + BUILD_PACKAGES):
    missing = []
    for package in packages:
        status = subprocess.run(["dpkg-query", "-W", "-f=${Status}", package], text=True,
                                capture_output=True).stdout
        if "install ok installed" not in status:
            missing.append(package)
    if not missing:
        return
    print("Installing from Debian: " + " ".join(missing), file=sys.stderr)
    # sudo resets the environment, so the setting goes through env on its far side.
    apt = (["sudo"] if os.geteuid() != 0 else []) + ["env", "DEBIAN_FRONTEND=noninteractive", "apt-get"]
    subprocess.run(apt + ["update", "-qq"], check=True)
    subprocess.run(apt + ["install", "-y", "-qq", "--no-install-recommends"] + missing, check=True)


def build(build_dir, targets):
    """Builds targets in build_dir, always configured as timed: optimised, without sanitizers or
    fuzzing, whatever the folder held before; a new folder leaves the tests out."""
    timed = ["-DCMAKE_BUILD_TYPE=RelWithDebInfo", "-DZRV_SANITIZE=OFF", "-DZRV_FUZZ=OFF"]
    if os.path.exists(os.path.join(build_dir, "CMakeCache.txt")):
        run(["cmake", "-B", build_dir] + timed)  # looks again for libvips
    else:
        run(["cmake", "-S", ROOT, "-B", build_dir, "-G", "Ninja", "-DZRV_TESTS=OFF"] + timed)
    run(["cmake", "--build", build_dir, "--target"] + targets)


def pinned_cpu(requested, parser):
    """The core to pin to: the one asked for, which must be one this process may run on, or else
    the highest such core (away from core 0, where the system's own work tends to land)."""
    allowed = sorted(os.sched_getaffinity(0))
    if requested is None:
        return str(allowed[-1])
    if not requested.isdigit() or int(requested) not in allowed:
        parser.error(f"--cpu {requested} is not one of this machine's cores ({allowed[0]} to {allowed[-1]})")
    return requested


def magick_convert():
    """ImageMagick's convert, not a wrapper of the same name that may come earlier on the PATH;
    looked for once the packages are installed."""
    for candidate in ("/usr/bin/convert-im6.q16", "/usr/bin/convert"):
        if os.path.exists(candidate):
            version = subprocess.run([candidate, "-version"], text=True, capture_output=True).stdout
            if version.startswith("Version: ImageMagick"):
                return candidate
    sys.exit("bench: ImageMagick's convert was not found in /usr/bin after installing imagemagick")
