"""The handle boxes: one CK_ULONG each, with value, assign, cast and frompointer."""
import ctypes

import pytest

import _Tarnwick as tw
import Tarnwick  # registers the proxy classes, whose destructors release what tests leave behind
from isolated import run_isolated
from module_objects import address, assert_destructor, made_objects
from pkcs11_layouts import ULONG_MAX

BOXES = ["CK_SESSION_HANDLE", "CK_OBJECT_HANDLE", "CK_EXTRACT_PARAMS"]
PAIRS = [(a, b) for a in BOXES for b in BOXES]


def entry(box, name):
    return getattr(tw, f"{box}_{name}")


@pytest.fixture
def new():
    yield from made_objects()


@pytest.mark.parametrize("box", BOXES)
def test_each_kind_has_its_eight_entries(box):
    names = {n for n in dir(tw) if callable(getattr(tw, n))
             and (n.startswith(box + "_") or n in ("new_" + box, "delete_" + box))}
    assert names == {"new_" + box, "delete_" + box} | {
        f"{box}_{e}" for e in ("assign", "value", "cast", "frompointer", "swigregister", "swiginit")}


@pytest.mark.parametrize("box", BOXES)
def test_new_box_holds_zero_in_a_full_width_integer_of_its_own(new, box):
    b = new(box)
    assert b.own() and f"'{box} *'" in repr(b)
    assert entry(box, "value")(b) == 0
    raw = ctypes.c_ulong.from_address(address(b))
    raw.value = ULONG_MAX - 1  # what a provider call writes
    assert entry(box, "value")(b) == ULONG_MAX - 1
    assert address(new(box)) != address(b)


@pytest.mark.parametrize("box", BOXES)
@pytest.mark.parametrize("value, stored", [(ULONG_MAX, ULONG_MAX), (2**31, 2**31), (True, 1), (False, 0), (7, 7)])
def test_assign_stores_any_unsigned_long(new, box, value, stored):
    b = new(box)
    assert entry(box, "assign")(b, value) is None
    assert entry(box, "value")(b) == stored == ctypes.c_ulong.from_address(address(b)).value


@pytest.mark.parametrize("box", BOXES)
@pytest.mark.parametrize("value, error", [(-1, OverflowError), (ULONG_MAX + 1, OverflowError),
                                          ("7", TypeError), (7.0, TypeError), (None, TypeError)])
def test_assign_refuses_what_does_not_convert_and_keeps_the_value(new, box, value, error):
    b = new(box)
    entry(box, "assign")(b, 42)
    with pytest.raises(error) as failure:
        entry(box, "assign")(b, value)
    assert str(failure.value) == f"in method '{box}_assign', argument 2 of type 'unsigned long'"
    assert entry(box, "value")(b) == 42


@pytest.mark.parametrize("box", BOXES)
def test_assign_takes_exactly_two_arguments(new, box):
    b = new(box)
    for arguments in [(b,), (b, 1, 2)]:
        with pytest.raises(TypeError) as failure:
            entry(box, "assign")(*arguments)
        assert str(failure.value) == f"{box}_assign expected 2 arguments, got {len(arguments)}"


@pytest.mark.parametrize("box, other", [(a, b) for a, b in PAIRS if a != b])
@pytest.mark.parametrize("name", ["value", "cast", "assign"])
def test_box_entries_take_only_their_own_kind(new, box, other, name):
    arguments = (new(other), 1) if name == "assign" else (new(other),)
    with pytest.raises(TypeError) as failure:
        entry(box, name)(*arguments)
    assert str(failure.value) == f"in method '{box}_{name}', argument 1 of type '{box} *'"


@pytest.mark.parametrize("box", BOXES)
@pytest.mark.parametrize("wrong", [5, "x", tw.new_CK_INFO, tw.new_ckulonglist], ids=["int", "str", "record", "list"])
def test_frompointer_refuses_what_is_no_unsigned_long_pointer(box, wrong):
    with pytest.raises(TypeError) as failure:
        entry(box, "frompointer")(wrong() if callable(wrong) else wrong)
    assert str(failure.value) == f"in method '{box}_frompointer', argument 1 of type 'unsigned long *'"


@pytest.mark.parametrize("box", BOXES)
def test_cast_is_a_raw_unsigned_long_pointer_to_the_same_integer(new, box):
    b = new(box)
    pointer = entry(box, "cast")(b)
    assert "'unsigned long *'" in repr(pointer)
    assert not pointer.own() and int(pointer) == address(b)
    assert address(entry(box, "frompointer")(pointer)) == address(b)


@pytest.mark.parametrize("box, source", PAIRS)
@pytest.mark.parametrize("through_cast", [True, False], ids=["cast", "box"])
def test_frompointer_takes_any_box_and_gives_a_view_of_its_integer(new, box, source, through_cast):
    b = new(source)
    view = entry(box, "frompointer")(entry(source, "cast")(b) if through_cast else b)
    view_object = getattr(view, "this", view)
    assert f"'{box} *'" in repr(view_object) and not view_object.own()
    assert address(view) == address(b)
    entry(box, "assign")(view, 7)
    assert entry(source, "value")(b) == 7
    entry(source, "assign")(b, ULONG_MAX)
    assert entry(box, "value")(view) == ULONG_MAX


@pytest.mark.parametrize("box", BOXES)
@pytest.mark.parametrize("name", ["cast", "frompointer"])
def test_cast_and_frompointer_given_none_return_none(box, name):
    assert entry(box, name)(None) is None


@pytest.mark.parametrize("box", BOXES)
@pytest.mark.parametrize("name, arguments", [("value", (None,)), ("assign", (None, 1))])
def test_value_and_assign_given_none_raise(box, name, arguments):
    with pytest.raises(ValueError) as failure:
        entry(box, name)(*arguments)
    assert str(failure.value) == f"invalid null reference in method '{box}_{name}', argument 1 of type '{box} *'"


@pytest.mark.parametrize("box", BOXES)
def test_destructor(box):
    other = next(o for o in BOXES if o != box)
    assert_destructor(box, getattr(tw, "new_" + other)())


@pytest.mark.parametrize("box, source", PAIRS)
def test_destructor_given_a_view_releases_nothing(box, source):
    code = f"""
        import _Tarnwick as tw
        b = tw.new_{source}()
        tw.{source}_assign(b, 5)
        view = tw.{box}_frompointer(tw.{source}_cast(b))
        tw.delete_{box}(view)
        tw.delete_{box}(view)
        print(tw.{source}_value(b))
        tw.delete_{source}(b)
        tw.delete_{source}(b)  # owned no longer: released once only
    """
    assert run_isolated(code) == "5\n"


@pytest.mark.parametrize("box", BOXES)
def test_proxy_module_class(box):
    cls = getattr(Tarnwick, box)
    b = cls()
    b.assign(ULONG_MAX)
    assert b.value() == ULONG_MAX
    view = cls.frompointer(b.cast())
    assert isinstance(view, cls) and view.value() == ULONG_MAX
    view.assign(3)
    assert entry(box, "value")(b) == 3


def test_small_script_class_registered_for_a_box():
    code = """
        import _Tarnwick as tw

        class ObjectHandle:
            __swig_destroy__ = tw.delete_CK_OBJECT_HANDLE

            def __init__(self):
                tw.CK_OBJECT_HANDLE_swiginit(self, tw.new_CK_OBJECT_HANDLE())

        tw.CK_OBJECT_HANDLE_swigregister(ObjectHandle)
        h = ObjectHandle()
        tw.CK_OBJECT_HANDLE_assign(h, 9)
        view = tw.CK_OBJECT_HANDLE_frompointer(h)
        print(type(view).__name__, view.this.own(), tw.CK_OBJECT_HANDLE_value(view))
        del view, h
    """
    # No leak report: the registered class's destructor released the box.
    assert run_isolated(code) == "ObjectHandle False 9\n"
