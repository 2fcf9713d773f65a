"""Fixtures for tests that run against the test provider; import them from
tests/conftest.py (from provider_fixtures import *)."""

import pytest

from mockp11 import MockProvider, build_test_providers

__all__ = ["provider_paths", "mock_provider_library", "mock_provider"]


@pytest.fixture(scope="session")
def provider_paths():
    """Paths of the built providers: .mock, .noexport, .listfail, .nulllist."""
    return build_test_providers()


@pytest.fixture(scope="session")
def mock_provider_library(provider_paths):
    # Held for the whole run, so the library stays mapped (and keeps its
    # state) when the module under test unloads it.
    return MockProvider(provider_paths.mock)


@pytest.fixture
def mock_provider(mock_provider_library):
    """The mock, reset to its defaults, log empty, not initialised."""
    mock_provider_library.reset()
    yield mock_provider_library
    mock_provider_library.reset()
