"""Assertions shared by the Python test suites."""
import pytest


def type_message(arg, expected, got):
    """The argument parser's text for an argument of the wrong type."""
    return "Argument '%s' has incorrect type (expected %s, got %s)" % (arg, expected, got)


def raises_text(exc, message, func, *args, **kwargs):
    """Calls func and expects exc whose text starts with message.

    For a subclass of a builtin type, newer interpreters attach Cython's note
    separately while older ones append it to the message, so only the leading
    text is compared.
    """
    with pytest.raises(exc) as info:
        func(*args, **kwargs)
    assert str(info.value).startswith(message), str(info.value)
    return info.value


def check_signature(cls, name, signature, annotations):
    """The method's docstring opens with its signature line, and its
    annotations are exactly the given ones."""
    method = getattr(cls, name)
    assert method.__doc__.split("\n")[0] == signature
    assert method.__annotations__ == annotations
