"""Manual pages, the test option, `cmake --install` and the Debian package.

Run by CTest with DG_BIN=<build>/bin; the build directory is its parent.
"""

import gzip
import os
import shutil
import subprocess
import tempfile
import unittest
from pathlib import Path

SOURCE_DIR = Path(__file__).resolve().parents[2]
MAN_PAGES = [SOURCE_DIR / "doc" / name for name in ("Dgpack.1", "Dgfinder.1", "dgtable.1")]
BUILD_DIR = Path(os.environ["DG_BIN"]).parent if "DG_BIN" in os.environ else None
TIMEOUT = 300

# What an install puts under its prefix: the documentation folder is named after the
# package, the manual pages and the change log are compressed.
PROGRAMS = {"bin/Dgpack", "bin/Dgfinder", "bin/dgtable"}
INSTALLED_FILES = PROGRAMS | {
    "share/man/man1/Dgpack.1.gz",
    "share/man/man1/Dgfinder.1.gz",
    "share/man/man1/dgtable.1.gz",
    "share/doc/dgtools/README.md",
    "share/doc/dgtools/copyright",
    "share/doc/dgtools/changelog.gz",
}
# The package alone holds the lintian overrides.
PACKAGED_FILES = INSTALLED_FILES | {"share/lintian/overrides/dgtools"}

# Four numbered lines with CR LF ends: 100 digits after the line numbers are cut off.
SOURCE_TEXT = (
    b"00001 52601 81590 83016 61318 60913\r\n"
    b"00002 90996 03082 46281 94821 99351\r\n"
    b"00003 81909 37865 79754 32319 48757\r\n"
    b"00004 49118 62527 60189 55597 97114\r\n"
)
DIGITS = (
    b"5260181590830166131860913"
    b"9099603082462819482199351"
    b"8190937865797543231948757"
    b"4911862527601895559797114"
)
CONVERSION_OUTPUT = (
    b"Dgpack v1.0a\r\n"
    b"Converting digits.txt to digits.dat:\r\n"
    b"Conversion complete.\r\n"
    b"Converted 100 digits.\r\n"
    b"Returning to system.\r\n"
)
SEARCH_OUTPUT = (
    b"Dgfinder v1.1a\r\n"
    b"Searching 100 digits.\r\n"
    b"Searching for: 9?9\r\n"
    b"Press <esc> to quit.\r\n"
    b"909 is at position 26 \r\n"
    b"909 is at position 53 \r\n"
    b"979 is at position 94 \r\n"
    b"3 digit sequences found.\r\n"
    b"Searched 100 digits.\r\n"
    b"Returning to system.\r\n"
)


def cache_entry(name):
    """A value from the build's CMakeCache.txt, or None."""
    cache = BUILD_DIR / "CMakeCache.txt"
    if cache.exists():
        for line in cache.read_text().splitlines():
            if line.startswith(name + ":"):
                return line.split("=", 1)[1]
    return None


def build_tool(name, fallback):
    """A tool the build found, so the build's own cmake is used."""
    return cache_entry(name) or shutil.which(fallback) or fallback


def files_under(root):
    return {p.relative_to(root).as_posix() for p in Path(root).rglob("*") if not p.is_dir()}


def tree(root):
    """Every entry below root, folders too, as `find` lists them."""
    return sorted(p.relative_to(root).as_posix() + ("/" if p.is_dir() else "")
                  for p in Path(root).rglob("*"))


def install_environment(record):
    """The suite's installs keep their record apart from the build's own."""
    return dict(os.environ, DG_INSTALL_RECORD=str(record))


def run(args, **kwargs):
    return subprocess.run(args, capture_output=True, timeout=TIMEOUT, **kwargs)


class ManPageTest(unittest.TestCase):
    def test_pages_render_without_warnings(self):
        renderers = []
        if shutil.which("mandoc"):
            renderers.append(["mandoc", "-Tlint", "-W", "warning"])
        if shutil.which("groff"):
            renderers.append(["groff", "-man", "-ww", "-z"])
        if shutil.which("man"):
            renderers.append(["man", "--warnings", "-l"])
        if not renderers:
            self.skipTest("none of mandoc, groff and man is installed")
        env = dict(os.environ, MANWIDTH="80", LC_ALL="C.UTF-8")
        for page in MAN_PAGES:
            for renderer in renderers:
                with self.subTest(page=page.name, renderer=renderer[0]):
                    result = run(renderer + [str(page)], stdin=subprocess.DEVNULL, env=env)
                    self.assertEqual(result.returncode, 0, result.stderr.decode())
                    self.assertEqual(result.stderr.decode(), "")


@unittest.skipIf(BUILD_DIR is None, "DG_BIN is not set; run through CTest")
class TestOptionTest(unittest.TestCase):
    """The tests are built by default only in a top-level build that finds GoogleTest."""

    def configure(self, source, *options):
        build = Path(tempfile.mkdtemp(prefix="dg-configure-"))
        self.addCleanup(shutil.rmtree, build, ignore_errors=True)
        result = run([build_tool("CMAKE_COMMAND", "cmake"), "-S", str(source), "-B", str(build),
                      *options], stdin=subprocess.DEVNULL)
        self.assertEqual(result.returncode, 0, result.stdout.decode() + result.stderr.decode())
        return result.stdout.decode(), build

    def test_tests_follow_googletest_and_the_top_level(self):
        out, build = self.configure(SOURCE_DIR)
        self.assertTrue((build / "tests").is_dir(), out)
        self.assertNotIn("Tests not built", out)

        out, build = self.configure(SOURCE_DIR, "-DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON")
        self.assertFalse((build / "tests").exists(), out)
        self.assertEqual(out.count("Tests not built: GoogleTest not found"), 1, out)

        outer = Path(tempfile.mkdtemp(prefix="dg-outer-"))
        self.addCleanup(shutil.rmtree, outer, ignore_errors=True)
        (outer / "CMakeLists.txt").write_text(
            "cmake_minimum_required(VERSION 3.25)\nproject(Outer LANGUAGES CXX)\n"
            f"add_subdirectory({SOURCE_DIR.as_posix()} digits)\n")
        out, build = self.configure(outer)
        self.assertTrue((build / "digits" / "converter").is_dir(), out)
        self.assertFalse((build / "digits" / "tests").exists(), out)
        self.assertNotIn("Tests not built", out)


@unittest.skipIf(BUILD_DIR is None, "DG_BIN is not set; run through CTest")
class InstallTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory(prefix="dg-install-")
        cls.prefix = Path(cls.tmp.name) / "prefix"
        cmake = build_tool("CMAKE_COMMAND", "cmake")
        cls.install = run([cmake, "--install", str(BUILD_DIR), "--prefix", str(cls.prefix)],
                          stdin=subprocess.DEVNULL,
                          env=install_environment(Path(cls.tmp.name) / "record"))

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def setUp(self):
        self.assertEqual(self.install.returncode, 0, self.install.stderr.decode())
        self.work = Path(tempfile.mkdtemp(dir=self.tmp.name))

    def test_install_gives_exactly_the_expected_files(self):
        self.assertEqual(files_under(self.prefix), INSTALLED_FILES)
        for page in MAN_PAGES:
            with self.subTest(page=page.name):
                installed = self.prefix / "share/man/man1" / (page.name + ".gz")
                self.assertEqual(gzip.decompress(installed.read_bytes()), page.read_bytes())

    def convert(self):
        (self.work / "digits.txt").write_bytes(SOURCE_TEXT)
        return run([self.prefix / "bin" / "Dgpack"], cwd=self.work, stdin=subprocess.DEVNULL)

    def test_installed_converter_writes_the_database(self):
        result = self.convert()
        self.assertEqual(result.returncode, 0)
        self.assertEqual(result.stdout, CONVERSION_OUTPUT)
        self.assertEqual((self.work / "digits.dat").read_bytes(), DIGITS)

    def test_installed_searcher_finds_the_hits(self):
        if not (self.prefix / "bin" / "Dgfinder").exists():
            self.skipTest("Dgfinder is not built yet")
        self.assertEqual(self.convert().returncode, 0)
        with open("/dev/zero", "rb") as keys:
            result = run([self.prefix / "bin" / "Dgfinder", "9?9"], cwd=self.work, stdin=keys)
        self.assertEqual(result.returncode, 0)
        self.assertEqual(result.stdout, SEARCH_OUTPUT)


@unittest.skipIf(BUILD_DIR is None, "DG_BIN is not set; run through CTest")
class UninstallTest(unittest.TestCase):
    """The uninstall target takes away what cmake --install put in place, the folders it made
    among them, and nothing else; a cpack run in between changes nothing of that."""

    def setUp(self):
        self.home = Path(tempfile.mkdtemp(prefix="dg-uninstall-"))
        self.addCleanup(shutil.rmtree, self.home, ignore_errors=True)
        self.env = install_environment(self.home / "record")
        self.cmake = build_tool("CMAKE_COMMAND", "cmake")

    def install(self, prefix):
        result = run([self.cmake, "--install", str(BUILD_DIR), "--prefix", str(prefix)],
                     stdin=subprocess.DEVNULL, env=self.env)
        self.assertEqual(result.returncode, 0, result.stderr.decode())

    def uninstall(self):
        result = run([self.cmake, "--build", str(BUILD_DIR), "--target", "uninstall"],
                     stdin=subprocess.DEVNULL, env=self.env)
        self.assertEqual(result.returncode, 0, result.stdout.decode() + result.stderr.decode())
        return result.stdout.decode()

    def test_uninstall_leaves_the_tree_as_it_was(self):
        # One prefix made afresh, one whose share/ and bin/ hold files of others, and a
        # second install over the first.
        (self.home / "local/share/man").mkdir(parents=True)
        (self.home / "local/share/man/other.txt").write_text("not ours")
        (self.home / "local/bin").mkdir()
        (self.home / "local/bin/tool").write_text("not ours")
        before = tree(self.home)
        self.install(self.home / "fresh/.local")
        self.install(self.home / "local")
        self.install(self.home / "local")
        self.assertEqual(files_under(self.home / "fresh/.local"), INSTALLED_FILES)
        self.assertEqual(files_under(self.home / "local"),
                         INSTALLED_FILES | {"share/man/other.txt", "bin/tool"})
        cpack = run([build_tool("CMAKE_CPACK_COMMAND", "cpack"), "-G", "DEB", "-B",
                     str(self.home / "package")], cwd=BUILD_DIR, stdin=subprocess.DEVNULL)
        self.assertEqual(cpack.returncode, 0, cpack.stdout.decode() + cpack.stderr.decode())
        shutil.rmtree(self.home / "package")
        self.uninstall()
        self.assertEqual(tree(self.home), before)
        self.assertIn("Nothing to remove", self.uninstall())

    def test_folder_with_a_file_of_another_is_kept(self):
        prefix = self.home / "prefix"
        self.install(prefix)
        (prefix / "bin/mine").write_text("added after the install")
        out = self.uninstall()
        self.assertEqual(tree(prefix), ["bin/", "bin/mine"])
        self.assertIn(f"Kept, not empty: {prefix}/bin", out)


@unittest.skipIf(BUILD_DIR is None, "DG_BIN is not set; run through CTest")
@unittest.skipUnless(shutil.which("dpkg-deb"), "dpkg-deb is not installed: no Debian package check")
class DebianPackageTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory(prefix="dg-deb-")
        out = Path(cls.tmp.name)
        cpack = build_tool("CMAKE_CPACK_COMMAND", "cpack")
        cls.pack = run([cpack, "-G", "DEB", "-B", str(out / "out")], cwd=BUILD_DIR,
                       stdin=subprocess.DEVNULL)
        cls.debs = sorted((out / "out").glob("*.deb"))
        cls.root = out / "root"

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def setUp(self):
        self.assertEqual(self.pack.returncode, 0,
                         self.pack.stdout.decode() + self.pack.stderr.decode())
        self.assertEqual(len(self.debs), 1, self.debs)
        self.deb = self.debs[0]

    def test_package_holds_the_installed_files_under_usr(self):
        listing = run(["dpkg-deb", "-c", str(self.deb)], stdin=subprocess.DEVNULL)
        self.assertEqual(listing.returncode, 0, listing.stderr.decode())
        files = {}
        for line in listing.stdout.decode().splitlines():
            mode, owner, *_, path = line.split()
            self.assertEqual(owner, "root/root", line)
            if not mode.startswith("d"):
                files[path.removeprefix("./")] = mode
        expected = {"usr/" + f: "-rwxr-xr-x" if f in PROGRAMS else "-rw-r--r--"
                    for f in PACKAGED_FILES}
        self.assertEqual(files, expected)

    @unittest.skipUnless(shutil.which("lintian"), "lintian is not installed")
    def test_lintian_finds_nothing(self):
        # The hardening is that of an optimised build without the sanitizers.
        sanitized = any((cache_entry(option) or "OFF").upper() in ("ON", "1", "TRUE", "YES")
                        for option in ("DG_SANITIZE", "DG_TSAN"))
        if sanitized or cache_entry("CMAKE_BUILD_TYPE") not in ("Release", "RelWithDebInfo"):
            self.skipTest("lintian checks the package of a release build")
        # -I: informational tags too, the hardening ones among them.
        result = run(["lintian", "-I", str(self.deb)], stdin=subprocess.DEVNULL)
        self.assertEqual(result.stdout.decode(), "")
        self.assertEqual(result.returncode, 0, result.stderr.decode())

    def test_control_fields(self):
        arch = run(["dpkg", "--print-architecture"], stdin=subprocess.DEVNULL).stdout.decode()
        fields = {}
        for name in ("Package", "Version", "Architecture", "Depends"):
            result = run(["dpkg-deb", "-f", str(self.deb), name], stdin=subprocess.DEVNULL)
            fields[name] = result.stdout.decode().strip()
        self.assertEqual(fields["Package"], "dgtools")
        self.assertEqual(fields["Version"], "1.0")
        self.assertEqual(fields["Architecture"], arch.strip())
        self.assertIn("libc6", fields["Depends"])
        self.assertEqual(self.deb.name, f"dgtools_1.0_{arch.strip()}.deb")


if __name__ == "__main__":
    unittest.main()
