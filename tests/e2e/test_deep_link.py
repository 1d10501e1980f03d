"""The deep link of a first launch, as the back office reads it through the page bridge."""

import pytest

GET_CURRENT = """
window.__DESKTOP__.core.invoke('plugin:deep-link|get_current').then(
  (value) => harness.report('current', value),
  (error) => harness.report('current', {error: String(error)}));
"""


@pytest.mark.parametrize("arguments, expected", [
    (["velko://x"], ["velko://x"]),
    (["VELKO://x"], ["velko://x"]),
    (["velko://x", "--second"], None),
    (["https://admin.velko.app/admin"], None),
    ([], None),
], ids=["velko-link", "upper-case-scheme", "two-arguments", "https-address", "no-argument"])
def test_the_page_reads_the_launch_link(arguments, expected, server, start_app):
    server.set_script(GET_CURRENT)
    app, _ = start_app(*arguments)
    assert server.wait_report("current", timeout=60) == expected
    assert app.alive()
