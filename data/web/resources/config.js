// Help dialog of the configuration editor: the text comes from the documentation pages.
function showHelpModal(path) {
  var key = String(path).replace(/^\/+|\/+$/g, "");
  var modal = document.getElementById("help-modal");
  var text = document.getElementById("help-text");
  fetch("/configdoc/" + key.split("/").map(encodeURIComponent).join("/"))
    .then(function (r) { return r.text(); })
    .then(function (html) {
      var doc = new DOMParser().parseFromString(html, "text/html");
      var found = doc.getElementById("doctext");
      text.textContent = found ? found.textContent : "";
      modal.classList.remove("hidden");
    });
}
function hideHelpModal() {
  document.getElementById("help-modal").classList.add("hidden");
}
