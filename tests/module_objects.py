"""Bare module objects (new_<kind>/delete_<kind>) in the tests of the records
and boxes: their addresses, ctypes views of their memory, a maker that
releases them after the test, and the destructor checks every kind shares."""
import ctypes

import pytest

import _Tarnwick as tw


def address(obj):
    return int(getattr(obj, "this", obj))


def made_objects(wrap=lambda kind, obj: obj, module=tw):
    """The body of a `new` fixture: new(kind) makes a bare object of `module`
    and returns wrap(kind, object); every object is deleted after the test."""
    made = []

    def make(kind):
        obj = getattr(module, "new_" + kind)()
        made.append((kind, obj))
        return wrap(kind, obj)

    yield make
    for kind, obj in made:
        getattr(module, "delete_" + kind)(obj)


class RecordView:
    """A new record of MODULE and a ctypes view of its memory, laid out as
    LAYOUTS[kind]; set and get go through the module's field setters and
    getters."""

    LAYOUTS = {}
    MODULE = tw

    def __init__(self, kind, obj):
        self.kind = kind
        self.obj = obj
        self.raw = self.LAYOUTS[kind].from_address(address(obj))

    def offset(self, field):
        return getattr(self.LAYOUTS[self.kind], field).offset

    def image(self):
        return ctypes.string_at(address(self.obj), ctypes.sizeof(self.LAYOUTS[self.kind]))

    def set(self, field, value):
        return getattr(self.MODULE, f"{self.kind}_{field}_set")(self.obj, value)

    def get(self, field):
        return getattr(self.MODULE, f"{self.kind}_{field}_get")(self.obj)


def assert_destructor(kind, other, module=tw):
    """delete_<kind> of `module` takes None, releases an owned object once
    only, and refuses `other`, an object of another kind."""
    delete = getattr(module, "delete_" + kind)
    assert delete(None) is None
    obj = getattr(module, "new_" + kind)()
    assert obj.own()
    assert delete(obj) is None
    assert not obj.own()
    assert delete(obj) is None  # no longer owned: nothing is released twice
    with pytest.raises(TypeError) as failure:
        delete(other)
    assert str(failure.value) == f"in method 'delete_{kind}', argument 1 of type '{kind} *'"
