"""The type stubs shipped beside the extension modules say what the modules really hold.

Each stub is read with `ast` from beside the imported module (what is installed, not
the source tree) and compared with the live objects:

- every function, constructor and method has the runtime's parameter names, order and
  kinds, defaults on the same parameters, and equal values where the stub writes a
  literal; `...` is kept for defaults that are no plain literal (shared lists, streams);
- every class of the stub has the runtime's bases and exactly the members the runtime
  class defines itself (methods, properties, aliases), and the instance attributes it
  declares are the ones instances carry;
- every name of the stub exists at runtime, and every public name a module defines is in
  its stub. A public name is one without a leading "_". A module defines a name unless
  the name holds a module, a class or function whose `__module__` is another module, or
  is one of IMPORTED_VALUES (plain values taken from elsewhere, which no test can tell
  from the module's own). Such imports may still be re-exported by the stub
  (`from m import x as x`); then they must be the very object of the module named.
"""
import ast
import collections
import collections.abc
import importlib
import inspect
import pathlib
import types

import pytest

import corvane
import corvane.trainkit.reportbook
import corvane.velder.datareader
import corvane.velder.datareader._excel
import corvane.velder.datareader.fileprobe

MODULES = {
    "_excel": corvane.velder.datareader._excel,
    "reportbook": corvane.trainkit.reportbook,
    "fileprobe": corvane.velder.datareader.fileprobe,
}

IMPORTED_VALUES = {
    "_excel": {"string_types"},
    "reportbook": set(),
    "fileprobe": {"simpleRangeType", "multiRangesType"},
}

# What every class gets from the class statement itself, not a member the stub declares.
CLASS_MACHINERY = {"__module__", "__doc__", "__dict__", "__weakref__", "__signature__"}

# The outer name of a module variable's declared type, as the runtime value's type.
DECLARED_TYPES = {
    "int": int, "str": str, "bool": bool, "float": float, "list": list, "dict": dict,
    "tuple": tuple, "OrderedDict": collections.OrderedDict, "Sequence": collections.abc.Sequence,
}


def stub_path(module):
    return pathlib.Path(module.__file__).parent / (module.__name__.rpartition(".")[2] + ".pyi")


def decorator_names(fn):
    return {ast.unparse(d) for d in fn.decorator_list}


def is_stub_helper(node):
    """A private type variable or alias: it exists for the type checker only."""
    if isinstance(node, ast.Assign) and isinstance(node.value, ast.Call):
        return ast.unparse(node.value.func) == "TypeVar"
    if isinstance(node, ast.AnnAssign) and isinstance(node.target, ast.Name):
        return node.target.id.startswith("_") and ast.unparse(node.annotation) == "TypeAlias"
    return False


class StubClass:
    def __init__(self, node):
        self.bases = [ast.unparse(b) for b in node.bases]
        self.methods = {}      # name -> [FunctionDef, ...] (more than one when overloaded)
        self.properties = {}   # name -> getter FunctionDef
        self.setters = set()
        self.aliases = {}      # name -> name of the member it repeats
        self.attributes = {}   # instance attribute -> annotation text
        for item in node.body:
            if isinstance(item, ast.FunctionDef):
                decorators = decorator_names(item)
                if "property" in decorators:
                    self.properties[item.name] = item
                elif f"{item.name}.setter" in decorators:
                    self.setters.add(item.name)
                else:
                    self.methods.setdefault(item.name, []).append(item)
            elif isinstance(item, ast.Assign) and isinstance(item.value, ast.Name):
                for target in item.targets:
                    self.aliases[target.id] = item.value.id
            elif isinstance(item, ast.AnnAssign) and item.value is None:
                self.attributes[item.target.id] = ast.unparse(item.annotation)
            elif not (isinstance(item, ast.Expr) and isinstance(item.value, ast.Constant)):
                raise AssertionError(f"unexpected stub statement: {ast.unparse(item)}")

    def members(self):
        return set(self.methods) | set(self.properties) | set(self.aliases)


class Stub:
    def __init__(self, path):
        tree = ast.parse(path.read_text(), filename=str(path))
        self.functions = {}
        self.classes = {}
        self.variables = {}    # name -> annotation text
        self.reexports = {}    # name -> (module, name there)
        for node in tree.body:
            if isinstance(node, ast.FunctionDef):
                self.functions.setdefault(node.name, []).append(node)
            elif isinstance(node, ast.ClassDef):
                self.classes[node.name] = StubClass(node)
            elif is_stub_helper(node):
                continue
            elif isinstance(node, ast.AnnAssign):
                self.variables[node.target.id] = ast.unparse(node.annotation)
            elif isinstance(node, ast.ImportFrom):
                # Only `import x as x` re-exports; other imports serve the annotations.
                for alias in node.names:
                    if alias.asname == alias.name:
                        self.reexports[alias.name] = (node.module, alias.name)
            elif not isinstance(node, (ast.Import, ast.Expr)):
                raise AssertionError(f"unexpected stub statement: {ast.unparse(node)}")

    def names(self):
        return set(self.functions) | set(self.classes) | set(self.variables) | set(self.reexports)


STUBS = {key: Stub(stub_path(module)) for key, module in MODULES.items()}


def defines(key, name, value):
    module = MODULES[key]
    if name.startswith("_") or name in IMPORTED_VALUES[key] or isinstance(value, types.ModuleType):
        return False
    if isinstance(value, type) or callable(value):
        return getattr(value, "__module__", None) == module.__name__
    return True


def runtime_names(key):
    return sorted(name for name, value in vars(MODULES[key]).items() if defines(key, name, value))


def stub_parameters(fn):
    """(name, kind, default node or None) of each parameter of a stub def."""
    a = fn.args
    P = inspect.Parameter
    positional = [(arg, P.POSITIONAL_ONLY) for arg in a.posonlyargs] + \
                 [(arg, P.POSITIONAL_OR_KEYWORD) for arg in a.args]
    defaults = [None] * (len(positional) - len(a.defaults)) + list(a.defaults)
    out = [(arg.arg, kind, default) for (arg, kind), default in zip(positional, defaults)]
    if a.vararg:
        out.append((a.vararg.arg, P.VAR_POSITIONAL, None))
    out += [(arg.arg, P.KEYWORD_ONLY, default) for arg, default in zip(a.kwonlyargs, a.kw_defaults)]
    if a.kwarg:
        out.append((a.kwarg.arg, P.VAR_KEYWORD, None))
    return out


PLAIN_LITERALS = (type(None), bool, int, float, complex, str, bytes)


def default_mismatch(name, node, runtime):
    """Why the stub's default `node` misstates the runtime default, or None."""
    if runtime is inspect.Parameter.empty:
        return f"{name}: the stub gives a default the runtime does not have"
    if isinstance(node, ast.Constant) and node.value is Ellipsis:
        if isinstance(runtime, PLAIN_LITERALS):
            return f"{name}: write the runtime default {runtime!r} instead of ..."
        return None
    value = ast.literal_eval(node)
    if type(value) is not type(runtime) or value != runtime:
        return f"{name}: stub default {value!r}, runtime default {runtime!r}"
    return None


def signature_mismatches(fn, signature, *, narrowing=False):
    """How a stub def differs from a runtime signature. With `narrowing` (an overload
    variant), the stub may leave out defaults the runtime has."""
    stub = stub_parameters(fn)
    runtime = list(signature.parameters.values())
    shown = [(name, kind.name) for name, kind, _ in stub]
    expected = [(p.name, p.kind.name) for p in runtime]
    if shown != expected:
        return [f"parameters {shown} != runtime {expected}"]
    problems = []
    for (name, _, node), p in zip(stub, runtime):
        if node is None:
            if p.default is not p.empty and not narrowing:
                problems.append(f"{name}: the runtime default {p.default!r} is missing")
        else:
            problem = default_mismatch(name, node, p.default)
            if problem:
                problems.append(problem)
    return problems


def check_callable(defs, signature):
    """A single def matches exactly; of overload variants each one matches as far as it
    goes and at least one matches exactly."""
    if len(defs) == 1:
        assert signature_mismatches(defs[0], signature) == []
        return
    assert all("overload" in decorator_names(fn) for fn in defs)
    for fn in defs:
        assert signature_mismatches(fn, signature, narrowing=True) == []
    assert any(not signature_mismatches(fn, signature) for fn in defs), "no variant takes every default"


FUNCTION_CASES = [pytest.param(key, name, id=f"{key}.{name}")
                  for key, stub in STUBS.items() for name in stub.functions]
CLASS_CASES = [pytest.param(key, name, id=f"{key}.{name}")
               for key, stub in STUBS.items() for name in stub.classes]
METHOD_CASES = [pytest.param(key, cls_name, name, id=f"{key}.{cls_name}.{name}")
                for key, stub in STUBS.items() for cls_name, cls in stub.classes.items()
                for name in cls.methods]
RUNTIME_NAME_CASES = [pytest.param(key, name, id=f"{key}.{name}")
                      for key in MODULES for name in runtime_names(key)]
STUB_NAME_CASES = [pytest.param(key, name, id=f"{key}.{name}")
                   for key, stub in STUBS.items() for name in sorted(stub.names())]


# ---------------------------------------------------------------------------
# Shipped files

@pytest.mark.parametrize("key", MODULES)
def test_stub_ships_beside_the_module(key):
    assert stub_path(MODULES[key]).is_file()


def test_package_is_marked_typed():
    assert (pathlib.Path(corvane.__file__).parent / "py.typed").is_file()


# ---------------------------------------------------------------------------
# Names, both ways

@pytest.mark.parametrize("key, name", RUNTIME_NAME_CASES)
def test_public_runtime_name_is_in_the_stub(key, name):
    assert name in STUBS[key].names()


@pytest.mark.parametrize("key, name", STUB_NAME_CASES)
def test_stub_name_exists_at_runtime_as_that_kind(key, name):
    module, stub = MODULES[key], STUBS[key]
    assert hasattr(module, name)
    value = getattr(module, name)
    if name in stub.classes:
        assert isinstance(value, type)
    elif name in stub.functions:
        assert callable(value) and not isinstance(value, type)
    elif name in stub.reexports:
        source, original = stub.reexports[name]
        assert value is getattr(importlib.import_module(source), original)
    else:
        declared = stub.variables[name].partition("[")[0]
        assert isinstance(value, DECLARED_TYPES[declared]), (declared, type(value))


# ---------------------------------------------------------------------------
# Signatures

@pytest.mark.parametrize("key, name", FUNCTION_CASES)
def test_function_signature(key, name):
    check_callable(STUBS[key].functions[name], inspect.signature(getattr(MODULES[key], name)))


@pytest.mark.parametrize("key, cls_name, name", METHOD_CASES)
def test_method_signature(key, cls_name, name):
    cls = getattr(MODULES[key], cls_name)
    assert name in vars(cls)
    assert not isinstance(vars(cls)[name], property), "a property at runtime"
    check_callable(STUBS[key].classes[cls_name].methods[name], inspect.signature(getattr(cls, name)))


@pytest.mark.parametrize("key, cls_name", CLASS_CASES)
def test_constructor_signature(key, cls_name):
    cls, stub = getattr(MODULES[key], cls_name), STUBS[key].classes[cls_name]
    if "__init__" not in stub.methods:
        # Declared without one, the class must take its base's.
        assert "__init__" not in vars(cls)
        return
    (init,) = stub.methods["__init__"]
    constructor = inspect.signature(cls)
    with_self = constructor.replace(parameters=[
        inspect.Parameter(stub_parameters(init)[0][0], inspect.Parameter.POSITIONAL_OR_KEYWORD),
        *constructor.parameters.values()])
    assert signature_mismatches(init, with_self) == []


# ---------------------------------------------------------------------------
# Class shape

@pytest.mark.parametrize("key, cls_name", CLASS_CASES)
def test_class_members_and_bases(key, cls_name):
    cls, stub = getattr(MODULES[key], cls_name), STUBS[key].classes[cls_name]
    assert [base.__name__ for base in cls.__bases__] == (stub.bases or ["object"])
    assert set(vars(cls)) - CLASS_MACHINERY == stub.members()
    for name, getter in stub.properties.items():
        prop = vars(cls)[name]
        assert isinstance(prop, property)
        assert (prop.fset is not None) == (name in stub.setters)
        assert [p[0] for p in stub_parameters(getter)] == ["self"]
    for alias, target in stub.aliases.items():
        assert vars(cls)[alias] is vars(cls)[target]


def declared_attributes(stub, cls_name):
    cls = stub.classes[cls_name]
    names = set(cls.attributes)
    for base in cls.bases:
        if base in stub.classes:
            names |= declared_attributes(stub, base)
    return names


@pytest.fixture
def sample_sources(tmp_path):
    """Instances of each data source in the states that give them different attributes."""
    ex = MODULES["_excel"]
    csv = tmp_path / "a.csv"
    csv.write_text("x;y\n1;2\n")
    xls = pathlib.Path(corvane.velder.datareader.__file__).parent / "samples" / "probe_sample.xls"
    return {
        "ExcelBase": [ex.ExcelBase(str(csv))],
        "ExcelMS": [ex.ExcelMS(str(tmp_path / "a.xlsx"))],
        "ExcelCsv": [ex.ExcelCsv(str(csv)), ex.ExcelCsv(str(csv), load=False)],
        "Excel": [ex.Excel(str(tmp_path / "new.xlsx"))],  # a missing file opens a new workbook
        "ExcelXP": [ex.ExcelXP(str(xls), load=True), ex.ExcelXP(str(tmp_path / "new.xls"))],
    }


def test_declared_instance_attributes_are_those_instances_carry(sample_sources):
    stub = STUBS["_excel"]
    classes_with_attributes = {name for name in stub.classes if declared_attributes(stub, name)}
    assert classes_with_attributes == set(sample_sources)
    for cls_name, instances in sample_sources.items():
        carried = set().union(*(vars(obj) for obj in instances))
        assert {n for n in carried if not n.startswith("_")} == declared_attributes(stub, cls_name), cls_name
