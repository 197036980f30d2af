// Shows that a module script admitted by the page's policy ran.
const status = document.getElementById("status");
if (status) status.textContent = "The host is serving this page.";
