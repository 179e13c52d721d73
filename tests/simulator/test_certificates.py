"""The check of certificates: real ones and other files."""

from __future__ import annotations

import os
from datetime import timedelta
from pathlib import Path
from types import ModuleType

import pytest
from cryptography.hazmat.primitives.serialization import Encoding
from hypothesis import given, settings
from hypothesis import strategies as st

from veldarin_simulator import Simulator
from veldarin_simulator.cli.self_signed import certificate
from veldarin_simulator.providers import certificates

pytestmark = pytest.mark.requires("cryptography")
HOUR = timedelta(hours=1)
VALID = (-HOUR, HOUR)
EXPIRED = (-2 * HOUR, -HOUR)
NOT_YET = (HOUR, 2 * HOUR)


@pytest.mark.parametrize("encoding", [Encoding.PEM, Encoding.DER])
@pytest.mark.parametrize(
    ("period", "status"),
    [
        (VALID, certificates.Status.VALID),
        (EXPIRED, certificates.Status.EXPIRED),
        (NOT_YET, certificates.Status.NOT_YET_VALID),
    ],
)
def test_check_compares_both_times_with_the_clock(
    tmp_path: Path,
    period: tuple[timedelta, timedelta],
    status: certificates.Status,
    encoding: Encoding,
) -> None:
    path = tmp_path / "certificate"
    path.write_bytes(certificate(*period, encoding))
    assert certificates.check(os.fsencode(path)) is status


def test_module_accepts_only_a_valid_certificate(
    simulator: Simulator, module: ModuleType, tmp_path: Path
) -> None:
    simulator.set_reply("gui_chk_cert_expiration", certificates.check)
    for name, period in {"valid": VALID, "expired": EXPIRED, "not yet": NOT_YET}.items():
        path = tmp_path / name
        path.write_bytes(certificate(*period))
        assert module.check_cert_expiration(os.fsencode(path)) is (name == "valid")
    assert module.check_cert_expiration(b"") is False


def test_chain_counts_by_its_first_certificate(tmp_path: Path) -> None:
    path = tmp_path / "chain"
    path.write_bytes(b"a comment\n" + certificate(*VALID) + certificate(*EXPIRED))
    assert certificates.check(os.fsencode(path)) is certificates.Status.VALID
    path.write_bytes(certificate(*EXPIRED) + certificate(*VALID))
    assert certificates.check(os.fsencode(path)) is certificates.Status.EXPIRED


HOSTILE_FILES = {
    "empty": b"",
    "text": b"no certificate here\n",
    "header": b"-----BEGIN CERTIFICATE-----\n",
    "no base64": b"-----BEGIN CERTIFICATE-----\n!!!!\n-----END CERTIFICATE-----\n",
    "no asn.1": b"-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n",
    "key": b"-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n",
    "deep": b"\x30\x80" * 20000,
    "large": b"\x30\x84\x7f\xff\xff\xff" + bytes(1 << 20),
    "nul": bytes(100),
}


@pytest.mark.parametrize("content", HOSTILE_FILES.values(), ids=HOSTILE_FILES)
def test_file_without_certificate_is_unreadable(tmp_path: Path, content: bytes) -> None:
    path = tmp_path / "hostile"
    path.write_bytes(content)
    assert certificates.check(os.fsencode(path)) is certificates.Status.UNREADABLE


WHOLE = certificate(*VALID, Encoding.DER)


@pytest.mark.filterwarnings("ignore:.*serial number.*")  # the library's, of a damaged one
@settings(max_examples=200, deadline=None)
@given(st.data())
def test_damaged_certificate_never_raises(
    tmp_path_factory: pytest.TempPathFactory, data: st.DataObject
) -> None:
    whole = bytearray(WHOLE)
    for _ in range(data.draw(st.integers(1, 4))):
        whole[data.draw(st.integers(0, len(whole) - 1))] = data.draw(st.integers(0, 255))
    path = tmp_path_factory.getbasetemp() / "damaged"
    path.write_bytes(whole)
    assert certificates.check(os.fsencode(path)) in certificates.Status
