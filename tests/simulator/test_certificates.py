"""The stand-in's check of certificates: real ones, made here, and files that hold other things."""

from __future__ import annotations

import os
from datetime import datetime, timedelta, timezone
from pathlib import Path
from types import ModuleType

import pytest
from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.x509.oid import NameOID
from hypothesis import given, settings
from hypothesis import strategies as st

from veldarin_simulator import Simulator
from veldarin_simulator.providers import certificates

pytestmark = pytest.mark.requires("cryptography")


def certificate(
    begins: timedelta,
    ends: timedelta,
    encoding: serialization.Encoding = serialization.Encoding.PEM,
) -> bytes:
    """A self-signed certificate valid between two times told from now."""
    key = ec.generate_private_key(ec.SECP256R1())
    name = x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, "test.invalid")])
    now = datetime.now(timezone.utc)
    made = (
        x509.CertificateBuilder()
        .subject_name(name)
        .issuer_name(name)
        .public_key(key.public_key())
        .serial_number(1)
        .not_valid_before(now + begins)
        .not_valid_after(now + ends)
        .sign(key, hashes.SHA256())
    )
    return made.public_bytes(encoding)


HOUR = timedelta(hours=1)
VALID = (-HOUR, HOUR)
EXPIRED = (-2 * HOUR, -HOUR)
NOT_YET = (HOUR, 2 * HOUR)


@pytest.mark.parametrize("encoding", [serialization.Encoding.PEM, serialization.Encoding.DER])
@pytest.mark.parametrize(
    ("period", "status"),
    [
        (VALID, certificates.Status.VALID),
        (EXPIRED, certificates.Status.EXPIRED),
        (NOT_YET, certificates.Status.NOT_YET_VALID),
    ],
)
def test_a_certificate_is_valid_between_its_two_times(
    tmp_path: Path,
    period: tuple[timedelta, timedelta],
    status: certificates.Status,
    encoding: serialization.Encoding,
) -> None:
    path = tmp_path / "certificate"
    path.write_bytes(certificate(*period, encoding))
    assert certificates.check(os.fsencode(path)) is status


def test_only_a_valid_certificate_is_a_success_for_the_module(
    simulator: Simulator, module: ModuleType, tmp_path: Path
) -> None:
    simulator.set_reply("gui_chk_cert_expiration", certificates.check)
    for name, period in {"valid": VALID, "expired": EXPIRED, "not yet": NOT_YET}.items():
        path = tmp_path / name
        path.write_bytes(certificate(*period))
        assert module.check_cert_expiration(os.fsencode(path)) is (name == "valid")
    assert module.check_cert_expiration(b"") is False


def test_a_chain_is_judged_by_its_first_certificate(tmp_path: Path) -> None:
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
def test_a_file_that_holds_no_certificate_is_unreadable(tmp_path: Path, content: bytes) -> None:
    path = tmp_path / "hostile"
    path.write_bytes(content)
    assert certificates.check(os.fsencode(path)) is certificates.Status.UNREADABLE


WHOLE = certificate(*VALID, serialization.Encoding.DER)


@pytest.mark.filterwarnings("ignore:.*serial number.*")  # the library's, of a damaged one
@settings(max_examples=200, deadline=None)
@given(st.data())
def test_a_damaged_certificate_never_raises(
    tmp_path_factory: pytest.TempPathFactory, data: st.DataObject
) -> None:
    whole = bytearray(WHOLE)
    for _ in range(data.draw(st.integers(1, 4))):
        whole[data.draw(st.integers(0, len(whole) - 1))] = data.draw(st.integers(0, 255))
    path = tmp_path_factory.getbasetemp() / "damaged"
    path.write_bytes(whole)
    assert certificates.check(os.fsencode(path)) in certificates.Status
