"""Build of the Python package r7q by scikit-build: the tree's CMake build with R7Q_BUILD_PYTHON=ON.

The extension module (the library linked in) and the package's files are
installed by CMake under python/r7q; only those files go into the wheel (the
library's own install rules, its header and CMake package, are left out).
"""
import os

from skbuild import setup

PACKAGE_DIR = os.path.join("python", "r7q")


def _package_files_only(manifest):
    """Keeps the files that CMake installed into the package's folder."""
    marker = os.sep + PACKAGE_DIR + os.sep
    return [f for f in manifest if marker in os.sep + os.path.normpath(f)]


setup(
    name="r7q",
    version="6.6.0",
    description="Fingerprint and palm-print minutiae templates: records, conversion, matching, search",
    long_description=open("docs/python.md", encoding="utf-8").read() if os.path.exists("docs/python.md") else "",
    long_description_content_type="text/markdown",
    license="proprietary",
    python_requires=">=3.9",
    install_requires=["numpy"],
    extras_require={"plot": ["matplotlib"], "distributed": ["dask", "distributed"]},
    packages=["r7q"],
    package_dir={"": "python"},
    package_data={"r7q": ["*.pyi", "py.typed"]},
    cmake_args=[
        "-DR7Q_BUILD_PYTHON=ON",
        "-DR7Q_BUILD_TESTS=OFF",
        "-DR7Q_BUILD_TOOLS=OFF",
        "-DR7Q_BUILD_BENCH=OFF",
        "-DR7Q_PYTHON_INSTALL_DIR=python",
    ],
    cmake_process_manifest_hook=_package_files_only,
    zip_safe=False,
)
