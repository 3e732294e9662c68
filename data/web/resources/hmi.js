// Virtual display controls: display keys, token reads and control pilot states, posted as forms.
function postForm(fields) {
  var body = new URLSearchParams();
  Object.keys(fields).forEach(function (k) { body.append(k, fields[k]); });
  return fetch(window.location.pathname, { method: "POST", body: body, credentials: "same-origin" });
}
function sendButton(value) { postForm({ Button: String(value) }); }
function callRfid(display) {
  var tag = window.prompt("Token id", document.body.dataset.wildcard || "");
  if (tag) postForm({ display: String(display), rfidString: tag });
}
function setCpState(plug) {
  var select = document.activeElement && document.activeElement.parentNode
    ? document.activeElement.parentNode.querySelector("select") : document.getElementById("cpState");
  if (select && select.value) postForm({ cpState: select.value, plugName: plug });
}
