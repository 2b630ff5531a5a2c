-- Calls with a string reference argument: s = add_with_text(text, s, i mod 100)
-- for i = 1 .. 300000 (a Lua string is passed by reference).
local function add_with_text(text, a, b)
  return a + b
end
function run()
  local text = "ab"
  local s = 0
  for i = 1, 300000 do
    s = add_with_text(text, s, i % 100)
  end
  return s
end
if not BENCH then print(run()) end
