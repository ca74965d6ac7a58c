# SPDX-License-Identifier: MIT
"""Builds quenlo's extension from the repository's own C++ sources: the CRC
kernels and their dispatcher (crc/), the host layer (platform/), the
checker's file checks and pool (check/) and the sealer (app/seal.cc). Each
kernel file gets the instruction-set flags crc/CMakeLists.txt gives it, read
from there, and only that file, so the module runs on any CPU and picks its
kernel at the first call, as the library does.

In the repository those sources are found above this folder. The sdist
carries them under native/, so that a wheel builds from it alone. The
version is the project's (CMakeLists.txt), or the sdist's PKG-INFO.

QUENLO_WERROR=1 in the environment turns warnings into errors.
"""

import glob
import os
import re
import shutil
import sys
import sysconfig
import tempfile

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext
from setuptools.command.sdist import sdist

HERE = os.path.dirname(os.path.abspath(__file__))
REPOSITORY = os.path.dirname(HERE)
NATIVE = os.path.join(HERE, "native")

# What the sdist carries of the repository, relative to its top.
NATIVE_FILES = [
    "LICENSE",
    "crc/CMakeLists.txt",
    "include/quenlo/crc.h",
    "include/quenlo/crc32.h",
    "include/quenlo/version.h.in",
    "platform/names.cc",
    "platform/names.h",
    "platform/platform.h",
    "platform/platform_common.cc",
    "platform/platform_internal.h",
    "platform/platform_posix.cc",
    "check/check_files.cc",
    "check/check_files.h",
    "check/check_pool.cc",
    "check/check_pool.h",
    "app/scope_guard.h",
    "app/seal.cc",
    "app/seal.h",
]
NATIVE_GLOBS = ["crc/*.cc", "crc/*.h"]

# Built everywhere, as crc/CMakeLists.txt's quenlo_crc_objects, and the
# pieces of the programs the module calls.
CRC_SOURCES = ["crc/crc_portable.cc", "crc/crc_cpu.cc", "crc/crc_dispatch.cc", "crc/crc32.cc"]
HOST_SOURCES = [
    "platform/platform_common.cc",
    "platform/names.cc",
    "platform/platform_posix.cc",
    "check/check_files.cc",
    "check/check_pool.cc",
    "app/seal.cc",
]
# The kernels of each processor family, with the define that tells the
# dispatcher they are there.
KERNELS = {
    "x86": ("QUENLO_CRC_X86_KERNELS",
            ["crc/crc_pclmul.cc", "crc/crc_pclmul_avx2.cc", "crc/crc_vpclmul_avx2.cc",
             "crc/crc_vpclmul_avx512.cc"]),
    "aarch64": ("QUENLO_CRC_AARCH64_KERNELS", ["crc/crc_pmull.cc"]),
}
# The same tests crc/CMakeLists.txt asks the compiler.
FAMILY_PROBES = {
    "x86": "#if !(defined(__x86_64__) || defined(__i386__))\n#error not x86\n#endif\n",
    "aarch64": "#if !defined(__aarch64__) || defined(__AARCH64EB__)\n"
               "#error not little-endian AArch64\n#endif\n",
}

# The project's warnings (CMakeLists.txt, quenlo_warnings).
WARNINGS = [
    "-Wall", "-Wextra", "-Wpedantic", "-Wshadow", "-Wconversion", "-Wsign-conversion",
    "-Wold-style-cast", "-Wcast-align", "-Wnull-dereference", "-Wdouble-promotion",
    "-Wformat=2", "-Wimplicit-fallthrough",
]
# What cmake/QuenloHardening.cmake adds, where the compiler takes it.
HARDENING = ["-fstack-protector-strong", "-fstack-clash-protection", "-fcf-protection",
             "-mbranch-protection=standard"]


def source_root():
    """The folder that holds crc/, platform/, ...: native/ in an sdist, else
    the repository."""
    if os.path.isdir(NATIVE):
        return NATIVE
    if os.path.isfile(os.path.join(REPOSITORY, "crc", "crc32.cc")):
        return REPOSITORY
    sys.exit("quenlo: neither native/ (an sdist) nor the repository's crc/ is here")


def version():
    pkg_info = os.path.join(HERE, "PKG-INFO")
    if os.path.isdir(NATIVE) and os.path.isfile(pkg_info):
        with open(pkg_info, encoding="utf-8") as f:
            found = re.search(r"^Version: (\S+)$", f.read(), re.M)
    else:
        with open(os.path.join(REPOSITORY, "CMakeLists.txt"), encoding="utf-8") as f:
            found = re.search(r"^project\(quenlo VERSION (\d+\.\d+\.\d+)", f.read(), re.M)
    if not found:
        sys.exit("quenlo: the project's version was not found")
    return found.group(1)


def kernel_flags(root):
    """Each kernel file's GCC and Clang flags, as crc/CMakeLists.txt sets them."""
    with open(os.path.join(root, "crc", "CMakeLists.txt"), encoding="utf-8") as f:
        text = f.read()
    flags = {}
    pattern = r'set_source_files_properties\(([\w.\s]+?)\s+PROPERTIES\s+COMPILE_OPTIONS\s+"([^"]*)"'
    for names, options in re.findall(pattern, text):
        options = options.split(";")
        if any(option.startswith("/") for option in options):
            continue  # MSVC's
        for name in names.split():
            flags["crc/" + name] = options
    return flags


class BuildExt(build_ext):
    """Compiles each file with its own flags and links them into the one
    extension, with the C++ run-time inside it."""

    def accepts(self, code, flags):
        with tempfile.TemporaryDirectory() as scratch:
            path = os.path.join(scratch, "probe.cc")
            with open(path, "w", encoding="utf-8") as f:
                f.write(code + "int probe() { return 0; }\n")
            try:
                self.compiler.compile([path], output_dir=scratch,
                                      extra_postargs=flags + ["-Werror"])
            except Exception:  # CompileError, whichever distutils raised it
                return False
        return True

    def build_extension(self, ext):
        if self.compiler.compiler_type != "unix":
            sys.exit("quenlo: the extension builds with GCC or Clang on POSIX systems only")
        root = source_root()
        temp = os.path.abspath(self.build_temp)
        include = os.path.join(temp, "include")
        self.write_version_header(root, include)

        family = next((name for name, probe in FAMILY_PROBES.items()
                       if self.accepts(probe, [])), None)
        define, kernels = KERNELS.get(family, (None, []))
        flags = kernel_flags(root)
        for kernel in kernels:
            if kernel not in flags:
                sys.exit(f"quenlo: crc/CMakeLists.txt names no flags for {kernel}")

        python_include = {sysconfig.get_path("include"), sysconfig.get_path("platinclude")}
        common = ["-std=c++20", "-O3", "-g0", "-fvisibility=hidden",
                  "-fvisibility-inlines-hidden", "-pthread"]
        # Python's own headers are not held to the project's warnings.
        for folder in sorted(python_include):
            common += ["-isystem", folder]
        common += WARNINGS + [flag for flag in HARDENING if self.accepts("", [flag])]
        common += ["-U_FORTIFY_SOURCE", "-D_FORTIFY_SOURCE=2"]
        if os.environ.get("QUENLO_WERROR") == "1":
            common.append("-Werror")
        macros = [("_FILE_OFFSET_BITS", "64"),
                  # The library's functions stay inside the module.
                  ("QUENLO_API", "")]
        if define:
            macros.append((define, None))
        includes = [include] + [os.path.join(root, folder)
                                for folder in ("include", "crc", "platform", "check", "app")]
        headers = [path for pattern in ("include/quenlo/*.h", "crc/*.h", "platform/*.h",
                                        "check/*.h", "app/*.h")
                   for path in glob.glob(os.path.join(root, pattern))]

        plan = [(os.path.join(root, source), ["-fno-exceptions", "-fno-rtti"])
                for source in CRC_SOURCES]
        plan += [(os.path.join(root, source), ["-fno-exceptions", "-fno-rtti"] + flags[source])
                 for source in kernels]
        plan += [(os.path.join(root, source), []) for source in HOST_SOURCES]
        plan += [(os.path.abspath(source), []) for source in ext.sources]

        objects = []
        for source, own in plan:
            objects += self.compiler.compile(
                [source], output_dir=temp, macros=macros, include_dirs=includes,
                extra_postargs=common + own, depends=headers)
        target = self.get_ext_fullpath(ext.name)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        # Only the module's entry point is visible: no symbol of the C++
        # run-time linked in, nor a template's copy, can meet another's.
        script = os.path.join(temp, "_quenlo.map")
        with open(script, "w", encoding="utf-8") as f:
            f.write("/* SPDX-License-Identifier: MIT */\n{ global: PyInit__quenlo; local: *; };\n")
        self.compiler.link_shared_object(
            objects, target, target_lang="c++",
            extra_postargs=["-pthread", "-static-libstdc++", "-static-libgcc",
                            "-Wl,--version-script=" + script, "-Wl,-z,relro,-z,now",
                            "-Wl,--as-needed"])

    def write_version_header(self, root, include):
        major, minor, patch = version().split(".")
        with open(os.path.join(root, "include", "quenlo", "version.h.in"), encoding="utf-8") as f:
            text = f.read()
        for name, value in (("PROJECT_VERSION_MAJOR", major), ("PROJECT_VERSION_MINOR", minor),
                            ("PROJECT_VERSION_PATCH", patch),
                            ("PROJECT_VERSION", version())):
            text = text.replace(f"@{name}@", value)
        os.makedirs(os.path.join(include, "quenlo"), exist_ok=True)
        path = os.path.join(include, "quenlo", "version.h")
        if not os.path.isfile(path) or open(path, encoding="utf-8").read() != text:
            with open(path, "w", encoding="utf-8") as f:
                f.write(text)


class Sdist(sdist):
    """Puts the repository's sources the extension needs under native/."""

    def make_release_tree(self, base_dir, files):
        super().make_release_tree(base_dir, files)
        root = source_root()
        names = list(NATIVE_FILES)
        for pattern in NATIVE_GLOBS:
            names += sorted(os.path.relpath(path, root)
                            for path in glob.glob(os.path.join(root, pattern)))
        for name in names:
            target = os.path.join(base_dir, "native", name)
            os.makedirs(os.path.dirname(target), exist_ok=True)
            shutil.copyfile(os.path.join(root, name), target)
        shutil.copyfile(os.path.join(root, "LICENSE"), os.path.join(base_dir, "LICENSE"))


setup(
    version=version(),
    package_dir={"": "src"},
    packages=["quenlo"],
    package_data={"quenlo": ["py.typed", "*.pyi"]},
    ext_modules=[Extension("quenlo._quenlo", sources=["ext/_quenlo.cc"], py_limited_api=True)],
    cmdclass={"build_ext": BuildExt, "sdist": Sdist},
    options={"bdist_wheel": {"py_limited_api": "cp311"}},
)
