"""The type stubs name what the extension module has."""
import ast
import pathlib

import r7q
from r7q import _r7q

STUB = pathlib.Path(r7q.__file__).with_name("_r7q.pyi")


def test_stub_and_module_have_the_same_names():
    tree = ast.parse(STUB.read_text())
    stubbed = {n.name for n in tree.body if isinstance(n, (ast.FunctionDef, ast.ClassDef))}
    stubbed |= {t.id for n in tree.body if isinstance(n, ast.AnnAssign) for t in [n.target]}
    public = {n for n in dir(_r7q) if not n.startswith("__")}
    assert stubbed - public == set()
    assert public - stubbed == set()
    for cls in (n for n in tree.body if isinstance(n, ast.ClassDef)):
        for member in cls.body:
            if isinstance(member, ast.FunctionDef) and not member.name.startswith("__"):
                assert hasattr(getattr(_r7q, cls.name), member.name), f"{cls.name}.{member.name}"


def test_every_public_function_has_a_docstring():
    for name in r7q.__all__:
        obj = getattr(r7q, name)
        if callable(obj):
            assert (obj.__doc__ or "").strip(), name
