"""The module as a whole: its function table, its type table and the proxy-object protocol."""
import _Tarnwick as tw


def test_module_holds_398_functions_then_830_constants():
    items = [(k, v) for k, v in tw.__dict__.items() if not (k.startswith("__") and k.endswith("__"))]
    functions = [k for k, v in items if callable(v)]
    constants = [k for k, v in items if isinstance(v, int)]
    assert len(functions) == 398
    assert len(constants) == 830
    assert functions[:2] == ["cdata", "memmove"]
    assert functions[-1].startswith("CK_ATTRIBUTE_SMART") or functions[-1].endswith("CK_ATTRIBUTE_SMART")
    assert tw.CKR_VENDOR_DEFINED == 2147483648
