// Generators made in C++: Python's generator protocol (iteration, send, throw, close)
// over a state that makes one item per step, named like the method that made it. A plain
// type of the interpreter's own, so that the garbage collector sees what an iteration
// holds (a source that keeps its own iteration forms a cycle).
#pragma once

#include "pyutil/module.hpp"
#include "pyutil/pyops.hpp"

#include <memory>
#include <string>
#include <vector>

namespace pyutil {

// What one iteration holds and how it goes on. The Python objects it holds are members
// declared `Held name{this};`: each one registers itself, so the garbage collector sees
// all of them (a source that keeps its own iteration forms a cycle) without a list to
// keep in step.
class GeneratorState {
public:
    GeneratorState() = default;
    GeneratorState(const GeneratorState&) = delete;
    GeneratorState& operator=(const GeneratorState&) = delete;
    virtual ~GeneratorState() = default;
    // Store the next item in `out` and return true, or return false at the end. May
    // throw; an error ends the iteration.
    virtual bool step(py::object& out) = 0;

    int traverse(visitproc visit, void* arg) const {
        for (const py::object* held : held_) Py_VISIT(held->ptr());
        return 0;
    }

protected:
    class Held : public py::object {
    public:
        explicit Held(GeneratorState* owner) { owner->held_.push_back(this); }
        Held(const Held&) = delete;
        Held& operator=(const Held& other) {  // another reference to the same object
            py::object::operator=(py::reinterpret_borrow<py::object>(other));
            return *this;
        }
        Held& operator=(py::object value) {
            py::object::operator=(std::move(value));
            return *this;
        }
    };

private:
    std::vector<const py::object*> held_;
};

namespace detail {

struct GenObject {
    PyObject_HEAD
    GeneratorState* state;
    PyObject* name;      // kept for the life of the process
    PyObject* qualname;  // kept for the life of the process
    bool started;
    bool running;
};

inline PyTypeObject*& generator_type() {
    static PyTypeObject* type = nullptr;  // kept for the life of the process
    return type;
}

// Let go of everything the iteration holds; it is finished for good.
inline void gen_release(GenObject* gen) {
    GeneratorState* st = gen->state;
    gen->state = nullptr;
    delete st;  // may run Python code (finalizers), after the object no longer points at it
}

inline PyObject* gen_executing() {
    PyErr_SetString(PyExc_ValueError, "generator already executing");
    return nullptr;
}

// A pending StopIteration (or subclass) leaving the generator becomes
// RuntimeError("generator raised StopIteration") with the original as its cause, as a
// Python generator turns it: whoever iterates would otherwise take a fault in the code
// the generator calls for the end of the items. Any other error stays as it is.
inline void stop_iteration_as_error() {
    if (!PyErr_ExceptionMatches(PyExc_StopIteration)) return;
    PyObject* stop = PyErr_GetRaisedException();
    if (!PyErr_GivenExceptionMatches(stop, PyExc_StopIteration)) {
        PyErr_SetRaisedException(stop);  // making the instance failed: that error goes on
        return;
    }
    PyErr_SetString(PyExc_RuntimeError, "generator raised StopIteration");
    PyObject* error = PyErr_GetRaisedException();
    if (PyErr_GivenExceptionMatches(error, PyExc_RuntimeError)) {
        PyException_SetCause(error, Py_NewRef(stop));  // steals; the context is then not shown
        PyException_SetContext(error, stop);           // steals the other
    } else {
        Py_DECREF(stop);
    }
    PyErr_SetRaisedException(error);
}

inline PyObject* gen_next(PyObject* self) {
    auto* gen = reinterpret_cast<GenObject*>(self);
    // a step that advances this same iteration from inside itself
    if (gen->running) return gen_executing();
    if (!gen->state) return nullptr;
    gen->started = true;
    gen->running = true;
    py::object out;
    bool more = false;
    bool failed = true;
    try {
        more = gen->state->step(out);
        failed = false;
    } catch (...) {
        restore_current_error();
    }
    gen->running = false;
    if (failed || !more) {
        // an error or the end finishes the iteration; keep a pending error intact
        stop_iteration_as_error();
        PyObject* error = PyErr_GetRaisedException();
        gen_release(gen);
        PyErr_SetRaisedException(error);
        return nullptr;
    }
    return out.release().ptr();
}

inline PyObject* gen_send(PyObject* self, PyObject* value) {
    auto* gen = reinterpret_cast<GenObject*>(self);
    if (!gen->started && value != Py_None) {
        PyErr_SetString(PyExc_TypeError, "can't send non-None value to a just-started generator");
        return nullptr;
    }
    PyObject* item = gen_next(self);
    if (!item && !PyErr_Occurred()) PyErr_SetNone(PyExc_StopIteration);
    return item;
}

inline PyObject* gen_close(PyObject* self, PyObject*) {
    auto* gen = reinterpret_cast<GenObject*>(self);
    if (gen->running) return gen_executing();
    gen_release(gen);
    Py_RETURN_NONE;
}

// Nothing inside catches: the exception leaves at once and the iteration ends (a
// StopIteration as the RuntimeError a Python generator gives for it). The arguments are
// checked first, in the interpreter's order and with its texts: a call that cannot raise
// anything leaves the iteration going on, as it leaves a Python generator.
inline PyObject* gen_throw(PyObject* self, PyObject* args) {
    auto* gen = reinterpret_cast<GenObject*>(self);
    PyObject *type, *value = nullptr, *tb = nullptr;
    if (!PyArg_UnpackTuple(args, "throw", 1, 3, &type, &value, &tb)) return nullptr;
    if (tb == Py_None) tb = nullptr;
    if (tb && !PyTraceBack_Check(tb)) {
        PyErr_SetString(PyExc_TypeError, "throw() third argument must be a traceback object");
        return nullptr;
    }
    bool instance = PyExceptionInstance_Check(type);
    if (instance && value && value != Py_None) {
        PyErr_SetString(PyExc_TypeError, "instance exception may not have a separate value");
        return nullptr;
    }
    if (!instance && !PyExceptionClass_Check(type)) {
        PyErr_Format(PyExc_TypeError, "exceptions must be classes or instances deriving from BaseException, not %s",
                     Py_TYPE(type)->tp_name);
        return nullptr;
    }
    if (gen->running) return gen_executing();
    gen_release(gen);
    if (instance) {
        // raised as itself, with the traceback given or else its own
        PyObject* trace = tb ? Py_NewRef(tb) : PyException_GetTraceback(type);
        PyErr_Restore(Py_NewRef(reinterpret_cast<PyObject*>(Py_TYPE(type))), Py_NewRef(type), trace);
    } else {
        // the class called with the value
        PyObject *cls = Py_NewRef(type), *made = Py_XNewRef(value), *trace = Py_XNewRef(tb);
        PyErr_NormalizeException(&cls, &made, &trace);
        PyErr_Restore(cls, made, trace);
    }
    stop_iteration_as_error();
    return nullptr;
}

inline PyObject* gen_name(PyObject* self, void*) {
    return Py_NewRef(reinterpret_cast<GenObject*>(self)->name);
}
inline PyObject* gen_qualname(PyObject* self, void*) {
    return Py_NewRef(reinterpret_cast<GenObject*>(self)->qualname);
}

inline int gen_traverse(PyObject* self, visitproc visit, void* arg) {
    Py_VISIT(Py_TYPE(self));
    GeneratorState* st = reinterpret_cast<GenObject*>(self)->state;
    return st ? st->traverse(visit, arg) : 0;
}

inline int gen_clear(PyObject* self) {
    auto* gen = reinterpret_cast<GenObject*>(self);
    if (!gen->running) gen_release(gen);
    return 0;
}

inline void gen_dealloc(PyObject* self) {
    PyTypeObject* type = Py_TYPE(self);
    PyObject_GC_UnTrack(self);
    gen_release(reinterpret_cast<GenObject*>(self));
    type->tp_free(self);
    Py_DECREF(type);
}

}  // namespace detail

// Make the module's generator type, `<module>.<name>`; once, before any generator.
inline void make_generator_type(py::module_& m, const char* name) {
    using namespace detail;
    if (generator_type()) return;
    static PyMethodDef methods[] = {
        {"send", reinterpret_cast<PyCFunction>(gen_send), METH_O, nullptr},
        {"throw", reinterpret_cast<PyCFunction>(gen_throw), METH_VARARGS, nullptr},
        {"close", reinterpret_cast<PyCFunction>(gen_close), METH_NOARGS, nullptr},
        {nullptr, nullptr, 0, nullptr},
    };
    static PyGetSetDef getset[] = {
        {"__name__", gen_name, nullptr, nullptr, nullptr},
        {"__qualname__", gen_qualname, nullptr, nullptr, nullptr},
        {nullptr, nullptr, nullptr, nullptr, nullptr},
    };
    PyType_Slot slots[] = {
        {Py_tp_dealloc, reinterpret_cast<void*>(gen_dealloc)},
        {Py_tp_traverse, reinterpret_cast<void*>(gen_traverse)},
        {Py_tp_clear, reinterpret_cast<void*>(gen_clear)},
        {Py_tp_iter, reinterpret_cast<void*>(PyObject_SelfIter)},
        {Py_tp_iternext, reinterpret_cast<void*>(gen_next)},
        {Py_tp_methods, methods},
        {Py_tp_getset, getset},
        {0, nullptr},
    };
    generator_type() = new_native_type(m, name, sizeof(GenObject),
                                       Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC | Py_TPFLAGS_DISALLOW_INSTANTIATION, slots);
}

// A generator over `state`. `name` and `qualname` are texts kept for the life of the
// process (see `interned`).
inline py::object make_generator(std::unique_ptr<GeneratorState> state, py::handle name,
                                 py::handle qualname) {
    using namespace detail;
    if (!generator_type()) py::pybind11_fail("the generator type is not made");
    GenObject* gen = PyObject_GC_New(GenObject, generator_type());
    if (!gen) throw py::error_already_set();
    gen->state = state.release();
    gen->name = name.ptr();
    gen->qualname = qualname.ptr();
    gen->started = false;
    gen->running = false;
    PyObject_GC_Track(reinterpret_cast<PyObject*>(gen));
    return py::reinterpret_steal<py::object>(reinterpret_cast<PyObject*>(gen));
}

namespace detail {

// `def <name>(items): yield from items`, compiled once per qualified name in the
// namespace of the module being made, its __qualname__ set: calling it makes a real
// generator that carries both names.
inline PyObject* delegating_function(py::handle name, py::handle qualname) {
    struct Made {
        PyObject* qualname;
        PyObject* function;
    };
    static std::vector<Made>* made = new std::vector<Made>();  // kept for the life of the process
    for (const Made& m : *made)
        if (m.qualname == qualname.ptr()) return m.function;
    py::dict globals;
    globals["__builtins__"] = py::module_::import("builtins");
    globals["__name__"] = this_module().attr("__name__");
    std::string text = "def " + std::string(py::str(name)) + "(items):\n    yield from items\n";
    py::object code = steal(Py_CompileString(text.c_str(), "<generator>", Py_file_input));
    steal(PyEval_EvalCode(code.ptr(), globals.ptr(), globals.ptr()));
    py::object fn = globals[name];
    fn.attr("__qualname__") = qualname;
    made->push_back({qualname.ptr(), fn.release().ptr()});
    return made->back().function;
}

}  // namespace detail

// A real generator (types.GeneratorType, inspect.isgenerator) over `state`, named
// `name` and `qualname`: it delegates every step, send, throw and close to the C++
// generator, so it is as lazy as the state and passes its errors on unchanged. The
// names are texts kept for the life of the process (see `interned`).
inline py::object make_python_generator(std::unique_ptr<GeneratorState> state, py::handle name,
                                        py::handle qualname) {
    PyObject* fn = detail::delegating_function(name, qualname);
    py::object items = make_generator(std::move(state), name, qualname);
    return steal(PyObject_CallOneArg(fn, items.ptr()));
}

}  // namespace pyutil
