// A tiny notes app kept in the page's own storage. It stands in for the hosted web application:
// the shell only loads it and answers its bridge calls.
(function () {
  "use strict";
  const KEY = "mirel-demo-notes";
  const $ = (id) => document.getElementById(id);
  let notes = load();
  let current = notes.length ? notes[0].id : null;

  function load() {
    try {
      const parsed = JSON.parse(localStorage.getItem(KEY) || "[]");
      if (Array.isArray(parsed) && parsed.length) return parsed;
    } catch (_) { /* damaged storage: start again */ }
    return [{ id: Date.now(), title: "Welcome", body: "Notes stay in this page's storage.\n" +
      "Links marked to open in a new window are handed to the shell, which refuses them here." }];
  }

  function save() {
    localStorage.setItem(KEY, JSON.stringify(notes));
    $("saved").textContent = "Saved " + new Date().toLocaleTimeString();
  }

  function find(id) { return notes.find((n) => n.id === id); }

  function render() {
    const list = $("notes");
    list.replaceChildren();
    for (const note of notes) {
      const li = document.createElement("li");
      li.textContent = note.title || "Untitled";
      li.className = note.id === current ? "current" : "";
      li.addEventListener("click", () => { current = note.id; render(); });
      list.append(li);
    }
    const note = find(current);
    $("title").value = note ? note.title : "";
    $("body").value = note ? note.body : "";
    $("title").disabled = $("body").disabled = $("delete-note").disabled = !note;
  }

  function edit() {
    const note = find(current);
    if (!note) return;
    note.title = $("title").value;
    note.body = $("body").value;
    save();
    const li = $("notes").querySelector("li.current");
    if (li) li.textContent = note.title || "Untitled";
  }

  $("new-note").addEventListener("click", () => {
    const note = { id: Date.now(), title: "", body: "" };
    notes.unshift(note);
    current = note.id;
    save();
    render();
    $("title").focus();
  });
  $("delete-note").addEventListener("click", () => {
    notes = notes.filter((n) => n.id !== current);
    current = notes.length ? notes[0].id : null;
    save();
    render();
  });
  $("title").addEventListener("input", edit);
  $("body").addEventListener("input", edit);

  // This page is remote content for the shell: its permission set refuses every native command.
  $("native").addEventListener("click", async () => {
    const out = $("native-result");
    const internals = window.__BRIDGE_INTERNALS__;
    if (!internals || typeof internals.invoke !== "function") {
      out.textContent = "No native bridge here (opened in a plain browser?)";
      return;
    }
    out.textContent = "Asking the shell…";
    try {
      const answer = await internals.invoke("plugin:shell|open", { path: "https://example.com/" });
      out.textContent = "Unexpectedly allowed: " + JSON.stringify(answer);
    } catch (error) {
      out.textContent = "Refused: " + String(error);
    }
  });

  render();
})();
