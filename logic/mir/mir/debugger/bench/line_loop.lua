-- A loop with the statements on lines of their own: s = (s + i) mod 1000003
-- for i = 1 .. 300000. BENCH_HOOK: "none", "empty" (a line hook that does
-- nothing) or "table" (a line hook that looks each line up in a table of ten
-- breakpoints on lines that never run).
local breakpoints = {}
for line = 100, 109 do breakpoints[line] = true end
local stops = 0
local function table_hook(_, line)
  if breakpoints[line] then stops = stops + 1 end
end
local function empty_hook() end

function run()
  local s = 0
  for i = 1, 300000 do
    s = (s + i) % 1000003
  end
  return s
end

function hooked_run(kind)
  if kind == "empty" then
    debug.sethook(empty_hook, "l")
  elseif kind == "table" then
    debug.sethook(table_hook, "l")
  end
  local s = run()
  debug.sethook()
  return s
end

if not BENCH then print(run()) end
